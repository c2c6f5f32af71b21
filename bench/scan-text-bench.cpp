/*
 * Measures how fast NimbrelEngine::scanText gets through about 4 MiB of prose, XMP markup or JSON,
 * and through a handful of short strings. Each large-text benchmark builds its input once in a
 * function-local static and hands it to run, which times the scans and also checks whether a risk
 * was found. The inputs come from a fixed seed or a repeated unit, so successive runs scan the
 * same bytes and their figures can be compared.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "nimbrel/NimbrelEngine.h"

namespace {

constexpr std::size_t textBytes = 4 * 1024 * 1024;

// Prose of random words up to textBytes, then the keyword (if any) near the end.
std::string prose(const std::vector<std::string>& words, std::string_view keyword) {
    // The seed is fixed, and words are picked with % instead of a standard distribution because
    // mt19937's output is specified by the standard while a distribution's algorithm is not.
    std::mt19937 rng(3);
    std::string text;
    text.reserve(textBytes + 64);
    // Stops at least 64 bytes plus the keyword short of the end. For the 18-byte "Body Serial
    // Number" the loop ends once the text reaches 4194304 - 82 = 4194222 bytes. The longest word
    // in either list is 22 bytes, 24 with its separator, so the last word cannot push the keyword
    // past textBytes and the padding brings the text to exactly that size.
    while (text.size() + keyword.size() + 64 < textBytes) {
        text += words[rng() % words.size()];
        text += (rng() % 11 == 0) ? ". " : " ";
    }
    text += keyword;
    while (text.size() < textBytes) text += ' ';
    return text;
}

// No word here, nor a chance run of neighbours, may count as a risk: BM_ScanAsciiNoKeyword reports
// an error if scanText finds one.
const std::vector<std::string> englishWords = {
    "The",     "camera",    "recorded",  "a",        "general",   "series",   "of",       "content",
    "samples", "computed",  "from",      "stable",   "training",  "data",     "and",      "generated",
    "serial",  "images",    "with",      "digital",  "automatic", "settings", "negative", "exposure",
    "prompt",  "algorithm", "composite", "media",    "adobe",     "GPS",      "latitude", "trained",
    "system",  "aircraft",  "dallas",    "midnight", "classic",   "type",     "count",    "sampler"};

// A \x escape swallows every hex digit that follows it, so a plain letter from a to f straight
// after one would need a split literal; the n and s that follow escapes here do not.
const std::vector<std::string> mixedWords = {
    "Stra\u00DFe",
    "\u00FCber",
    "M\u00E4dchen",
    "Gr\u00F6\u00DFe",
    "sch\xC3\xB6n",
    "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
    "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82",
    "\xCE\xA6\xCE\xA9\xCE\xA4\xCE\x9F\xCE\x93\xCE\xA1\xCE\x91\xCE\xA6\xCE\x99\xCE\x91\xCE\xA3",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    "\xD0\xBC\xD0\xB8\xD1\x80",
    "\xD0\xA4\xD0\x9E\xD0\xA2\xD0\x9E",
    "\xD0\xBA\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0",
    "Kamera",
    "Bild",
    "Serie",
    "generiert",
    "digital",
    "Inhalt",
    "\u201EZitat\u201C",
    "\xC4\xB0stanbul",
    "Stadt",
    "und",
    "die",
    "der",
    "\xCE\xBA\xCE\xB1\xCE\xB9"};

void run(benchmark::State& state, const std::string& text, bool expectRisk) {
    for (auto _ : state) {
        const NimbrelEngine::RiskSet risks = NimbrelEngine::scanText(text);
        // Wrong in both directions: an empty set when a risk is expected, or a non-empty one when
        // none is. This keeps a scan that skips work from passing as a fast one.
        if (risks.empty() == expectRisk) state.SkipWithError("unexpected scan result");
        benchmark::DoNotOptimize(risks);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ScanAsciiNoKeyword(benchmark::State& state) {
    // Static because the library may call the function several times while it settles the
    // iteration count; the text is built once, before the timed loop.
    static const std::string text = prose(englishWords, "");
    run(state, text, false);
}
void BM_ScanAsciiKeywordAtEnd(benchmark::State& state) {
    static const std::string text = prose(englishWords, "Body Serial Number");
    run(state, text, true);
}
void BM_ScanMixedNoKeyword(benchmark::State& state) {
    static const std::string text = prose(mixedWords, "");
    run(state, text, false);
}
void BM_ScanMixedKeywordAtEnd(benchmark::State& state) {
    static const std::string text = prose(mixedWords, "GPSLatitude");
    run(state, text, true);
}

// Markup full of quotes and colons, where the JSON-key and XMP-field terms start: an XMP packet
// of camera properties and a JSON document of ordinary keys, repeated to textBytes.
std::string repeated(std::string_view unit) {
    std::string text;
    // The last unit is appended whole, so the text may overshoot textBytes by up to one unit less
    // a byte, and the reserve covers that. The unit must not be empty, as only its length ends the
    // loop.
    text.reserve(textBytes + unit.size());
    while (text.size() < textBytes) text += unit;
    return text;
}
void BM_ScanXmpNoKeyword(benchmark::State& state) {
    static const std::string text = repeated(
        "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:ExposureTime=\"1/125\" "
        "exif:FNumber=\"28/10\" xmp:CreatorTool=\"Canon EOS R5 Firmware 1.8.1\" tiff:Software=\"Ver.1.00\" "
        "photoshop:Source=\"Studio\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Harbour at dawn"
        "</rdf:li></rdf:Alt></dc:title></rdf:Description>\n");
    run(state, text, false);
}
void BM_ScanJsonNoKeyword(benchmark::State& state) {
    // Raw literals keep the backslashes, so the "comment" value is itself JSON with escaped
    // quotes.
    static const std::string text = repeated(
        R"({"width": 4000, "height": 3000, "steps": 3, "name": "harbour", "scale": 1.5, "tags": ["sea", "dawn"],)"
        R"( "comment": "{\"size\": 12, \"kind\": \"photo\"}"}, )");
    run(state, text, false);
}

// The common case: many short texts such as chunk keywords and EXIF values.
void BM_ScanShortTexts(benchmark::State& state) {
    const std::vector<std::string> texts = {"Software",     "Adobe Photoshop 25.0 (Macintosh)",
                                            "Canon EOS R5", "Copyright 2024 Example Studio. All rights reserved.",
                                            "parameters",   "xmp:CreatorTool=\"GIMP 2.10\""};
    std::int64_t total = 0;
    // One iteration scans all six texts, 140 bytes together, so 1000 iterations count as 140,000
    // bytes and 6,000 items.
    for (const auto& t : texts) total += static_cast<std::int64_t>(t.size());
    for (auto _ : state)
        for (const auto& t : texts) benchmark::DoNotOptimize(NimbrelEngine::scanText(t));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

}  // namespace

BENCHMARK(BM_ScanAsciiNoKeyword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAsciiKeywordAtEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanMixedNoKeyword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanMixedKeywordAtEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanXmpNoKeyword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanJsonNoKeyword)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanShortTexts);
