#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include "Limits.h"
#include "analysis/Vocabulary.h"
#include "nimbrel/NimbrelEngine.h"

using namespace NimbrelEngine;

namespace {

// Takes ints because values above 0x7F would be a narrowing error in a list of signed chars. A
// zero is stored like any other byte, and a listed value cannot swallow the letter after it, as a
// hex escape in a literal does when that letter is also a hex digit.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

std::string decode(std::string_view raw) { return decodeText(asBytes(raw)); }

// The replacement character U+FFFD as three UTF-8 bytes. That one bad byte can turn into three
// matters for the size limit checked in the RightsText tests.
const std::string fffd = "\xEF\xBF\xBD";

// A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// ICU's UTF-8 to UTF-16 conversion with U+FFFD substitution (maximal subparts since ICU 60).
std::u16string icuUtf16(std::string_view text) {
    // A UTF-8 byte never yields more than one UTF-16 unit: a bad byte gives one U+FFFD, and four
    // bytes give two surrogates. The extra unit leaves room for ICU's terminator and keeps the
    // buffer from being empty for empty text.
    std::u16string out(text.size() + 1, u'\0');
    int32_t length = 0;
    // ICU functions return at once when the status passed in already holds a failure, so it has to
    // start as U_ZERO_ERROR in each helper.
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    // Cuts off the spare room, which would otherwise stay in the string as NULs and make every
    // comparison fail.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Expects well-formed UTF-16, which icuUtf16 and icuLower deliver: u_strToUTF8 reports an unpaired
// surrogate as an error, and the check below would fail. Three bytes for each unit are enough,
// since a surrogate pair takes four bytes for its two units.
std::string icuUtf8(const std::u16string& text) {
    std::string out(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()),
                &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Lower-cases the string as a whole, because the result can depend on the neighbours: a capital
// sigma becomes a different letter at the end of a word. The text can also grow, as U+0130 is one
// unit and lowers to two, so the buffer is larger than the input.
std::u16string icuLower(const std::u16string& text) {
    std::u16string out(text.size() * 3 + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                        static_cast<int32_t>(text.size()), "", &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

bool encodedByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'; }

// Whether the keyword found at lowered[at...] is a word of the text: not when it is shorter than
// eight bytes, made only of base64's letters, and 24 of them stand right before it and right
// after it (binary data).
bool wordOfText(const std::string& lowered, std::size_t at, std::string_view word) {
    constexpr std::size_t run = 24;
    if (word.size() >= 8 || !std::all_of(word.begin(), word.end(), encodedByte)) return true;
    if (at < run || lowered.size() - at - word.size() < run) return true;
    const auto before = lowered.begin() + static_cast<std::ptrdiff_t>(at);
    const auto after = before + static_cast<std::ptrdiff_t>(word.size());
    return !(std::all_of(before - run, before, encodedByte) && std::all_of(after, after + run, encodedByte));
}

// The plain definition: root-locale full lower-casing of the whole text, then a substring search
// for every keyword of the vocabulary (clues need their rules, which the cases below check on
// their own), each place it is found judged by wordOfText.
RiskSet referenceScan(std::string_view text) {
    const std::string lowered = icuUtf8(icuLower(icuUtf16(text)));
    RiskSet risks;
    for (const Term& t : vocabulary) {
        if (t.use != Use::keyword) continue;
        for (std::size_t at = lowered.find(t.text); at != std::string::npos; at = lowered.find(t.text, at + 1)) {
            if (wordOfText(lowered, at, t.text)) {
                risks.insert(t.risk);
                break;
            }
        }
    }
    return risks;
}

// Turns a set into text so that a failed comparison shows the names of the risks. Both sides of a
// comparison go through it, and an empty set gives "{}".
std::string describe(RiskSet set) {
    std::string s = "{";
    for (Risk r : set.list()) s += std::string(r.rawValue()) + ";";
    return s + "}";
}

}  // namespace

// --- decodeText --------------------------------------------------------------------------------

TEST(DecodeText, MaximalSubpartsBecomeOneReplacementEach) {
    struct Case {
        std::string in, out;
    };
    // The number of replacements follows from which continuation bytes a lead byte allows. E0 must
    // be followed by A0 to BF, so in E0 80 BF the three bytes are replaced one by one. E1 80 is a
    // valid start that breaks off, so the two bytes share one replacement. In C3 28 only C3 is
    // replaced, and the "(" stays.
    const std::vector<Case> cases = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {bytes({0xC3, 0x28}), fffd + "("},
        {"\xEF\xBB\xBF" + bytes({0}) + "x", "\xEF\xBB\xBF" + bytes({0}) + "x"},  // BOM and NUL stay
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // Non-shortest forms: every byte is its own subpart.
        {bytes({0xC0, 0xAF, 0xE0, 0x80, 0xBF, 0xF0, 0x81, 0x82, 0x41}), repeat(fffd, 8) + "A"},
        // Surrogates encoded in UTF-8.
        {bytes({0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF, 0xED, 0xAF, 0x41}), repeat(fffd, 8) + "A"},
        // Beyond U+10FFFF, FF, stray continuations.
        {bytes({0xF4, 0x91, 0x92, 0x93, 0xFF, 0x41, 0x80, 0xBF, 0x42}), repeat(fffd, 5) + "A" + repeat(fffd, 2) + "B"},
        // Truncated sequences: one replacement per truncated prefix.
        {bytes({0xE1, 0x80, 0xE2, 0xF0, 0x91, 0x92, 0xF1, 0xBF, 0x41}), repeat(fffd, 4) + "A"},
        {bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
         std::string("a").append(repeat(fffd, 3)) + "b" + fffd + "c" + repeat(fffd, 2) + "d"},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), bytes({0xF4, 0x8F, 0xBF, 0xBF})},  // U+10FFFF
        {bytes({0xED, 0x9F, 0xBF}), bytes({0xED, 0x9F, 0xBF})},              // U+D7FF
        {bytes({0xE0, 0xA0, 0x80}), bytes({0xE0, 0xA0, 0x80})},              // U+0800
        {bytes({0xF0, 0x90}), fffd},                                         // truncated at the end
        {bytes({0xC1, 0xBF, 0xF5, 0xF8, 0xFE}), repeat(fffd, 5)},
    };
    // PrintToString escapes unprintable bytes, so the failing input can be read from the report.
    for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(DecodeText, AgreesWithIcuOnRandomBytes) {
    // The standard fixes the output of mt19937 for a given seed, so the same inputs are tested on
    // every platform. The pool holds the bytes on both sides of the limits that matter after E0,
    // ED, F0 and F4, such as 9F and A0 or 8F and 90.
    std::mt19937 rng(7);
    // Weighted towards lead and continuation bytes so that ill-formed mixtures are common.
    const std::vector<int> pool = {0x41, 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                   0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        // Lengths run from 0 to 23, so empty input and sequences cut off by the end of the text
        // both occur.
        const int n = static_cast<int>(rng() % 24);
        for (int i = 0; i < n; ++i) in.push_back(static_cast<char>(pool[rng() % pool.size()]));
        // ASSERT ends the test at the first mismatch, where EXPECT could print thousands of
        // related failures.
        ASSERT_EQ(decode(in), icuUtf8(icuUtf16(in))) << testing::PrintToString(in);
    }
}

// --- scanText ----------------------------------------------------------------------------------

TEST(ScanText, KeywordCases) {
    const RiskSet none;
    const RiskSet provenance{Risk::provenance}, prompt{Risk::prompt}, gps{Risk::gps}, serial{Risk::serial};
    struct Case {
        std::string text;
        RiskSet expected;
    };
    // Many rows come in pairs that differ in one detail which decides the match: "Negative prompt"
    // needs its colon, class_type its quotes, and DigitalCreationType the quote after the equals
    // sign. When a term is added to the vocabulary, a near miss belongs here beside the hit.
    const std::vector<Case> cases = {
        {"", none},
        {"Created with Stable Diffusion", prompt},
        {"Negative prompt: blurry", prompt},
        {"Negative prompt blurry", none},
        {R"({"3": {"class_type": "KSampler"}})", prompt},
        {R"({"3": {class_type: KSampler}})", none},
        {"prompt", none},
        {"{\"PROMPT\": 1}", prompt},
        {"C2PA manifest", provenance},
        {"c2pa MANIFEST", provenance},
        {"Content Credentials", none},
        {"ContentCredentials", provenance},
        {"xaigcx", provenance},
        {"Iptc4xmpExt:DigitalSourceType TrainedAlgorithmicMedia", provenance},
        {"Iptc4xmpExt:DigitalCreationType=\"AI", provenance},
        {"DigitalCreationType=AI", none},
        {"GPSDestLongitude", gps},
        {"Latitude", none},
        {"Body Serial Number", serial},
        {"Serial-Number", none},
        {"lens_serial_number", serial},
        {"DALL\u00B7E 3", prompt},
        {"DALL-E 3", prompt},
        {"DALL E 3", none},
        {"Sampler: Euler a, Steps: 20; ComfyUI; A1111", prompt},
        {"c2pa ComfyUI GPSLatitude SerialNumber", RiskSet{Risk::provenance, Risk::prompt, Risk::gps, Risk::serial}},
        // Keywords straddling the end or split by one character are not matches.
        {"gpslatitud", none},
        {"serial\xE2\x80\x8Bnumber", none},
        // Non-ASCII capitals whose full lower case contains ASCII letters.
        {"GENERATIVE A\xC4\xB0", provenance},  // U+0130 lowers to i U+0307
        {"A\xC4\xB0GC", none},                 // the combining dot sits between i and g
        {"COMFYU\xC4\xB0", prompt},
        {"\xE2\x84\xAA", none},  // Kelvin sign alone
        {"DIGITALCREATIONTYPE=\"A\xC4\xB0", provenance},
        {"\xCE\xA3\xCE\x95\xCE\xA1\xCE\x99\xCE\x91\xCE\x9B number", none},  // Greek capitals stay non-ASCII
        {"\xC3\x84rger mit generative AI", provenance},
    };
    for (const auto& c : cases) {
        const RiskSet got = scanText(c.text);
        EXPECT_EQ(describe(got), describe(c.expected)) << testing::PrintToString(c.text);
        // The table says what is right, and the reference says that the fast scan equals the plain
        // one. A term missing from the vocabulary would escape this second check, as both scans
        // read the same list, but not the first.
        EXPECT_EQ(describe(got), describe(referenceScan(c.text))) << testing::PrintToString(c.text);
    }
}

// The scanner's shortcut rests on this: under root full lower-casing only U+0130 and U+212A turn a
// non-ASCII character into something holding ASCII or U+00B7 (which lowers to itself).
TEST(ScanText, OnlyTwoNonAsciiCharactersLowerToAscii) {
    std::vector<UChar32> found;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogate code points are not characters, and one alone would make ill-formed UTF-16.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::u16string one;
        if (c > 0xFFFF) {
            // Splits the character into a surrogate pair. 0xD7C0 is 0xD800 less 0x40, which takes
            // off the 0x10000 that the encoding subtracts. For U+1F600 the shift gives 0x7D and
            // the high half is 0xD83D; the low ten bits are 0x200 and the low half is 0xDE00.
            one = {static_cast<char16_t>(0xD7C0 + (c >> 10)), static_cast<char16_t>(0xDC00 | (c & 0x3FF))};
        } else {
            one = {static_cast<char16_t>(c)};
        }
        const std::u16string lower = icuLower(one);
        bool relevant = false;
        // One matching unit anywhere in the result is enough, since U+0130 lowers to an ASCII i
        // followed by a combining dot. Halves of surrogate pairs lie far above both values and
        // cannot match by accident.
        for (char16_t u : lower) relevant = relevant || u < 0x80 || u == 0xB7;
        if (relevant) found.push_back(c);
    }
    // If a later ICU maps another character to ASCII, this list grows and the test fails, a sign
    // that the scanner's shortcut no longer covers all characters.
    EXPECT_EQ(found, (std::vector<UChar32>{0xB7, 0x130, 0x212A}));
    EXPECT_EQ(icuLower(u"\u0130"), u"i\u0307");
    EXPECT_EQ(icuLower(u"\u212A"), u"k");
    EXPECT_EQ(icuLower(u"\u00B7"), u"\u00B7");
}

TEST(ScanText, MatchesFullLowerCasingOnTrickyAndRandomText) {
    // Pieces chosen to meet at keyword edges: capitals, İ, Kelvin, sigma, middle dot, ill-formed bytes.
    const std::vector<std::string> pieces = {"A",
                                             "I",
                                             "\xC4\xB0",
                                             "\xE2\x84\xAA",
                                             "GC",
                                             "gc",
                                             "generative ",
                                             "DALL",
                                             "\xC2\xB7",
                                             "-",
                                             "E",
                                             "e",
                                             "\"",
                                             "PROMPT",
                                             "CLASS_TYPE",
                                             "serial",
                                             " ",
                                             "_",
                                             "NUMBER",
                                             "GPS",
                                             "LATITUDE",
                                             "\xCE\xA3",
                                             "\xCF\x82",
                                             "\xC3\x84",
                                             "\xD0\x96",
                                             "\xC4",
                                             "\xB0",
                                             "\xE2\x84",
                                             "\xAA",
                                             "\xC2",
                                             "\xB7",
                                             "\xF0\x9F\x98\x80",
                                             "c2",
                                             "PA",
                                             "comfyu",
                                             "sampler",
                                             ":",
                                             "negative prompt",
                                             "1111",
                                             "automatic",
                                             "a",
                                             "\xE1\xBA\x9E",
                                             "\xC5\xBF",
                                             "digitalcreationtype=",
                                             "MIDJOURNEY",
                                             "aiprompt",
                                             "x"};
    std::mt19937 rng(11);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 8);
        // Some pieces are only parts of a character. C4 followed by B0 forms U+0130, and E2 84
        // followed by AA forms the Kelvin sign, while next to other pieces the same bytes are
        // ill-formed. Both ways of meeting a special character are thus tried.
        for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        ASSERT_EQ(describe(scanText(text)), describe(referenceScan(text))) << testing::PrintToString(text);
    }
}

TEST(ScanText, LongMixturesMatchFullLowerCasing) {
    const std::vector<std::string> pieces = {"Stra\u00DFe ",
                                             "\xCE\xA3\xCE\x99\xCE\xA3 ",
                                             "\xD0\x9C\xD0\xB8\xD1\x80 ",
                                             "\xC4\xB0",
                                             "\xE2\x84\xAA",
                                             "\xC4\x81",
                                             "\xE2\x80\x9C",
                                             "plain text ",
                                             "GENERATIVE ",
                                             "A",
                                             "I",
                                             "GPS",
                                             "LATITUDE",
                                             "SERIAL",
                                             " ",
                                             "NUMBER",
                                             "DALL",
                                             "\xC2\xB7",
                                             "E",
                                             "\"",
                                             "PROMPT",
                                             "C2",
                                             "PA",
                                             "x",
                                             "\xFF",
                                             "\xE2\x84"};
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        std::string text;
        // Targets run from 1000 to 60999 bytes, so texts range from short ones to some that pass
        // 16 KiB several times.
        const std::size_t target = 1000 + rng() % 60000;
        while (text.size() < target) text += pieces[rng() % pieces.size()];
        // Reports only the round, because the text can be some 60 KB long. The fixed seed makes it
        // possible to build the same text again.
        ASSERT_EQ(describe(scanText(text)), describe(referenceScan(text))) << "round " << round;
    }
}

// Keywords at every offset around 16 KiB and 32 KiB, with Kelvin signs (three bytes lowering to one)
// and U+0130 shifting where the lowered text falls relative to the input.
TEST(ScanText, KeywordsAtEveryOffsetNearPieceEdges) {
    std::mt19937 rng(9);
    for (std::size_t edge : {std::size_t{16384}, std::size_t{32768}}) {
        for (std::size_t at = edge - 60; at < edge + 24; ++at) {
            std::string text(at, 'x');
            for (std::size_t k = rng() % 40, i = 0; i < k; ++i) text.replace(rng() % (at - 3), 3, "\xE2\x84\xAA");
            const char* word = (at % 3 == 0)   ? "AlgorithmicallyEnhanced"
                               : (at % 3 == 1) ? "generative A\xC4\xB0"
                                               : "c2pa";
            text += word;
            const std::size_t tail = rng() % 3 == 0 ? 0 : rng() % 64;
            text += std::string(tail, 'y');
            const RiskSet got = scanText(text);
            // "c2pa" between runs of base64's letters reads as encoded data.
            const bool encoded = std::string_view(word) == "c2pa" && tail >= 24;
            ASSERT_EQ(describe(got), describe(encoded ? RiskSet{} : RiskSet{Risk::provenance})) << word << " at " << at;
            ASSERT_EQ(describe(got), describe(referenceScan(text))) << word << " at " << at;
        }
    }
}

TEST(ScanText, KeywordsSpelledByChanceInsideBase64DataAreNoWords) {
    // Base64 as a phone's depth map or an editor's thumbnail holds it in XMP, with a keyword
    // inside: the letters around "c2pa" here come from a real GImage:Data value.
    const std::string data = "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAUDBAQEAwUEBAQFBQUGBwwIBwcHBw8LCwkMEQ8SEhEPERET";
    const std::string inside = data + "l/AGP/A08eC2PAp4h05jm7xA" + data;
    struct Case {
        std::string text;
        RiskSet risks;
    };
    const std::vector<Case> cases = {
        {"<rdf:Description GImage:Data=\"" + inside + "\"/>", {}},
        {"xmpGImg:image>" + data + "\n" + inside + "&#xA;" + data + "<", {}},
        {data + "aigc" + data, {}},
        // A word of the text: a run on one side only, or none, or a keyword with other letters.
        {data + " c2pa " + data, {Risk::provenance}},
        {"http://c2pa.org/" + data, {Risk::provenance}},
        {data + "C2PA.assertions", {Risk::provenance}},
        {"jumdc2pa" + std::string("\0\x11\0\x10", 4) + data, {Risk::provenance}},
        {std::string(23, 'a') + "c2pa" + std::string(24, 'a'), {Risk::provenance}},
        {data + "ai-generated" + data, {Risk::provenance}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(scanText(c.text)), describe(c.risks)) << c.text;
        EXPECT_EQ(describe(scanText(c.text)), describe(referenceScan(c.text))) << c.text;
    }
    // The same around the edges of the pieces the text is scanned in: runs that start in one
    // piece and end in the next, and keywords on both sides of an edge.
    std::mt19937 rng(13);
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t edge : {std::size_t{16384}, std::size_t{32768}}) {
        for (std::size_t at = edge - 120; at < edge + 40; ++at) {
            std::string text(at - 40, '.');
            for (int k = 0; k < 40; ++k) text += letters[rng() % letters.size()];
            text += rng() % 2 ? "c2pa" : "AIGC";
            const std::size_t tail = rng() % 60;
            for (std::size_t k = 0; k < tail; ++k) text += letters[rng() % letters.size()];
            // The text goes on past the edge, so that the keyword is also in the next piece's start.
            text += std::string(200, rng() % 2 ? '.' : 'q');
            ASSERT_EQ(describe(scanText(text)), describe(referenceScan(text))) << at << " tail " << tail;
        }
    }
}

TEST(ScanText, LongTextsFindKeywordsAnywhere) {
    const std::string filler =
        repeat("Die Stra\u00DFe \xCE\xB1\xCE\xB2\xCE\xB3 \xD0\xBC\xD0\xB8\xD1\x80 plain words, ", 4000);
    // Words such as "generate", "general" and "series" begin like parts of keywords but never
    // complete one, so the scanner meets many false starts.
    const std::string ascii = repeat("computers generate general content in a series. ", 4000);
    for (const std::string* base : {&filler, &ascii}) {
        // Shows that the base text has no risk of its own, so whatever is found below comes from
        // the inserted word.
        EXPECT_TRUE(scanText(*base).empty());
        for (std::size_t at : {std::size_t{0}, base->size() / 2, base->size()}) {
            for (const char* word :
                 {"GPSDestLatitude", "CompositeWithTrainedAlgorithmicMedia", "serial_number", "DALL\u00B7E"}) {
                std::string text = *base;
                text.insert(at, word);
                EXPECT_EQ(describe(scanText(text)), describe(referenceScan(text))) << word << " at " << at;
                // Without this the comparison above would also pass if both scans missed the word.
                EXPECT_FALSE(scanText(text).empty());
            }
        }
    }
}

// --- generator vocabulary ----------------------------------------------------------------------

TEST(ScanText, GeneratorParametersAndSourceTypes) {
    const RiskSet none;
    const RiskSet provenance{Risk::provenance}, prompt{Risk::prompt};
    struct Case {
        std::string text;
        RiskSet expected;
    };
    const std::vector<Case> cases = {
        // JSON keys, plain and inside an escaped JSON string.
        {R"({"Comment": "{\"prompt\": \"a red fox\"}"})", prompt},
        {R"({"prompt": "a red fox"})", prompt},
        // A quoted word that is no key: a game's options script in a camera photo's trailing bytes.
        {R"(//  "cvar" { "Prompt" { type [ type info ] } { default } })", none},
        {R"({"workflow": "{\"3\": {\"class_type\": \"KSampler\"}}"})", prompt},
        {R"({"positive_prompt": "a red fox", "model": "sdxl"})", prompt},
        {R"({"noise_schedule": "karras"})", prompt},
        {R"({"num_inference_steps": 25})", prompt},
        {"Steps: 20, CFG scale: 7, Seed: 1", prompt},
        // NovelAI's Comment: common words that count only as three kinds of generation keys.
        {R"({"steps": 28, "height": 1216, "scale": 5.0, "uc": "lowres", "seed": 1, "sampler": "k_euler"})", prompt},
        {R"({"Comment": "{\"steps\": 28, \"scale\": 5.0, \"seed\": 1}"})", prompt},
        {R"({"SEED": 1, "Steps": 2, "CFG": 3})", prompt},
        {R"({"seed": 42, "steps": 10})", none},
        {R"({"seed": 42, "seed\": 7, "steps": 10, "steps\": 3})", none},
        {"Plant the seed at a scale of 1:10 in three steps; the sampler of soils", none},
        {R"("seed" "scale" "steps" as quoted words)", none},
        // Midjourney: a flag and the job line, both.
        {"a lighthouse at dawn --ar 16:9 --v 6.0 Job ID: 9c1a7f0e-3b2d-4c5e-8f6a-1b2c3d4e5f60", prompt},
        {"a lighthouse at dawn --v 6", none},
        {"Print shop Job ID: 4411", none},
        // Provenance wording and IPTC digital source types in XMP and JSON (IIM: the JPEG reader's tests).
        {"NovelAI: AI generated image", provenance},
        {"not an AI generated photo", none},
        {R"(<rdf:Description Iptc4xmpExt:DigitalSourceType="http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia"/>)",
         provenance},
        {R"({"digitalSourceType": "http://cv.iptc.org/newscodes/digitalsourcetype/algorithmicMedia"})", provenance},
        // XMP tool fields naming a generator.
        {"<xmp:CreatorTool>NovelAI</xmp:CreatorTool>", provenance},
        {R"(<rdf:Description xmp:CreatorTool="Draw Things" />)", provenance},
        {R"(<rdf:Description tiff:Software='Imagen 3' />)", provenance},
        {R"(<rdf:Description xmp:CreatorTool="Canon EOS R5 Firmware 1.8"><dc:title>Firefly at dusk</dc:title>)", none},
        {R"x(<rdf:Description xmp:CreatorTool="Adobe Photoshop 25.0 (Windows)" tiff:Software="Ver.1.00"/>)x", none},
        {"Software: NovelAI", none},  // a name outside a tool field is left to the readers' field rules
        // Source and title fields, the title as a language alternative.
        {R"(<rdf:Description photoshop:Source="NovelAI Diffusion V3"/>)", provenance},
        {R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">NovelAI</rdf:li></rdf:Alt></dc:title>)", provenance},
        {R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Imagen de la playa</rdf:li></rdf:Alt></dc:title>)", none},
        {R"(<rdf:Description photoshop:Source="Reuters"><dc:title><rdf:Alt><rdf:li>Harbour</rdf:li></rdf:Alt></dc:title>)", none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(scanText(c.text)), describe(c.expected)) << testing::PrintToString(c.text);
}

// A clue found in one piece of a long text still counts with the clues of later pieces.
TEST(ScanText, CluesAddUpAcrossPieces) {
    std::string text = R"({"seed": 1, )";
    text += std::string(100000, ' ');
    text += R"("steps": 2, )";
    // Seed and steps are only two kinds of keys, so nothing may be reported yet. The cfg key added
    // next is the third. More than 100000 bytes lie between the first and the last, so the clues
    // have to be remembered along the way.
    EXPECT_TRUE(scanText(text).empty());
    text += std::string(50000, 'x') + R"("cfg": 7})";
    EXPECT_EQ(scanText(text), RiskSet{Risk::prompt});
}

// An XMP tool field is read whole wherever the scanner's pieces meet, also after Kelvin signs,
// which lower to one byte from three.
TEST(ScanText, XmpToolFieldAcrossPieceEdges) {
    for (const std::string& before : {std::string(), std::string("\xE2\x84\xAA")}) {
        // These offsets lie on both sides of 16384. With Kelvin signs in front, the field starts
        // much earlier in the lowered text: 16302 bytes of signs become 5434 bytes. Edges counted
        // in input bytes and in lowered bytes are thus told apart.
        for (std::size_t at = 16300; at < 16400; ++at) {
            std::string text;
            while (text.size() < at) text += before.empty() ? std::string(" ") : before;
            text += R"(<rdf:Description xmp:CreatorTool="NovelAI Diffusion"/>)";
            ASSERT_EQ(scanText(text), RiskSet{Risk::provenance}) << at << " " << before.size();
            // Goes back to the bare filler, so the title is tested without the tool field before
            // it. Kelvin signs have three bytes, so this cut can fall inside the last one: at
            // 16300 only its first byte is left, and the title then follows an ill-formed byte.
            text.resize(at);
            text += R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Fooocus</rdf:li></rdf:Alt></dc:title>)";
            ASSERT_EQ(scanText(text), RiskSet{Risk::provenance}) << "title at " << at << " " << before.size();
        }
    }
}

TEST(GeneratorVocabulary, FieldValuesNamingAGenerator) {
    struct Case {
        std::string_view field, value;
        bool names;
    };
    // Whether a name counts depends on the field: "Firefly" names a generator in Software but not
    // in Title, where it may be an ordinary word, and Make does not count even for Midjourney.
    // Case and leading spaces are ignored. The name must end as a word, so "Midjourneys" and
    // "Imagenomic" do not match.
    const Case cases[] = {
        {"Software", "NovelAI", true},
        {"software", "  Adobe Firefly (Photoshop 25.9)", true},
        {"Software", "Firefly Image 3", true},
        {"Title", "Firefly at dusk", false},
        {"Source", "Stable Diffusion XL C1E1DE52", true},
        {"DocumentName", "ComfyUI_00042_.png", true},
        {"CreatorTool", "Imagen 3", true},
        {"Title", "Imagen de la playa", false},
        {"Software", "Imagenomic Portraiture 4", false},
        {"Software", "Draw Things", true},
        {"Software", "DALL\u00B7E 3", true},
        {"Title", "midjourney", true},
        {"Title", "Midjourneys of a salesman", false},
        {"Make", "Midjourney", false},
        {"Software", "Ver.1.00", false},
        {"Software", "Adobe Photoshop Lightroom Classic 13.0 (Windows)", false},
        {"Software", "HDR+ 1.0.606371897zd", false},
    };
    for (const Case& c : cases) EXPECT_EQ(namesGenerator(c.field, c.value), c.names) << c.field << ": " << c.value;

    EXPECT_TRUE(isGeneratorKey("Dream"));
    EXPECT_TRUE(isGeneratorKey("sui_image_params"));
    EXPECT_FALSE(isGeneratorKey("dream"));  // generators write their keys in one spelling
    EXPECT_FALSE(isGeneratorKey("Comment"));
}

TEST(GeneratorVocabulary, ManifestStoreLabels) {
    // A superbox holding a description box: content type, toggles, label.
    const auto store = [](std::uint8_t toggles, std::string_view label) {
        // The explicit length 16 is needed because the literal begins with a NUL and would
        // otherwise give an empty string. The sizes 0x40 and 0x20 are constants and are not fitted
        // to the label: with "cai" and its NUL the whole box has 37 bytes, and it must still be
        // recognised.
        std::string box = std::string("\0\0\0\x40jumb\0\0\0\x20jumd", 16) + std::string(16, '\0');
        box += static_cast<char>(toggles);
        box += label;
        return box;
    };
    const auto holds = [](const std::string& box) {
        return holdsManifestStore({reinterpret_cast<const std::uint8_t*>(box.data()), box.size()});
    };
    // Labels are built with their length so that the closing NUL is part of the data. The check
    // needs that NUL or a dot after the name: "cai" and "cai.claim" pass, while "caiman" and a
    // label without its end do not.
    EXPECT_TRUE(holds(store(0x03, std::string("cai\0", 4))));
    EXPECT_TRUE(holds(store(0x03, std::string("c2pa\0", 5))));
    EXPECT_TRUE(holds(store(0x03, std::string("cai.claim\0", 10))));
    EXPECT_FALSE(holds(store(0x03, std::string("caiman\0", 7))));
    EXPECT_FALSE(holds(store(0x01, std::string("cai\0", 4))));  // no label present
    EXPECT_FALSE(holds(store(0x03, "cai")));                    // cut before the label ends
    EXPECT_FALSE(holds("a photo of cai and c2pa"));
}

// --- rightsText --------------------------------------------------------------------------------

TEST(RightsText, TrimsAndRejects) {
    // A literal "\0" joined with + would add nothing, since it ends at its first NUL. A string of
    // length one really adds the byte.
    const std::string nul(1, '\0');
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Spaces, controls, NULs and invisible characters are taken off at both ends only. Inside the
    // text, spaces and U+200B stay, but a NUL rejects the whole text. When nothing remains after
    // trimming, the result is nullopt and not an empty string.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"  \t\r\n" + nul + "\xE2\x80\x8B" + nul, std::nullopt},
        {"  \xC2\xA9 Example Studio" + nul + nul, "\xC2\xA9 Example Studio"},
        {"Example" + nul + "Studio", std::nullopt},
        {"\xEF\xBB\xBF\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85 Name \xE2\x80\xA9\xE2\x80\x8E\x0B\x0C\x1F", "Name"},
        {"  Inner  \t spaces stay  ", "Inner  \t spaces stay"},
        {"\u200Ba\u200Bb\u200B", "a\u200Bb"},
        {"\xC2\xA9", "\xC2\xA9"},
        {"MiXeD Case", "MiXeD Case"},
        // Ill-formed bytes are not trimmed and come back replaced.
        {" \xFF Studio \xC3", fffd + " Studio " + fffd},
    };
    for (const auto& c : cases) EXPECT_EQ(rightsText(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(RightsText, LimitIsCountedInUtf8BytesAfterTrimming) {
    const auto limit = static_cast<std::size_t>(limits::rightsBytes);
    // The euro sign has three bytes: 4096 / 3 is 1365 signs or 4095 bytes, and the "a" fills the
    // last one. A limit counted in characters would see only 1366 here and let longer text
    // through.
    const std::string exact = repeat("\xE2\x82\xAC", static_cast<int>(limit / 3)) + "a";  // 4096 bytes
    // The single "a" fits only while the limit leaves a remainder of 1 when divided by 3. If the
    // limit changes, the test stops here and does not go on with a text of the wrong size.
    ASSERT_EQ(exact.size(), limit);
    // The four bytes of white space would take the text over the limit if they were counted before
    // trimming.
    EXPECT_EQ(rightsText("  " + exact + "\n\n"), exact);
    EXPECT_EQ(rightsText(exact + "c"), std::nullopt);
    EXPECT_EQ(rightsText(std::string(limit, 'x')), std::string(limit, 'x'));
    EXPECT_EQ(rightsText(std::string(limit + 1, 'x')), std::nullopt);
    // A replacement grows one ill-formed byte to three, which can push the text over the limit.
    EXPECT_EQ(rightsText(std::string(limit - 2, 'x') + "\xFF"), std::nullopt);
    // 4093 letters and three replacement bytes make exactly 4096, which is allowed. One letter
    // more, as in the check before, gives 4097.
    EXPECT_EQ(rightsText(std::string(limit - 3, 'x') + "\xFF"), std::string(limit - 3, 'x') + fffd);
}
