/*
 * Finds text that image generators hide in the lowest bit of pixel samples, and reports the risks
 * it reveals. findHiddenText decodes just enough leading pixels for a 15-character signature and a
 * 32-bit length, and compares the signature with the known schemes. On a match, read asks the same
 * callback for the longer run that holds the text, unpacks it if the scheme compresses, and hands
 * it to risksOf. A matching signature yields a result even when its text cannot be recovered.
 */
#include "analysis/HiddenText.h"

#include <zlib.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Limits.h"
#include "analysis/Vocabulary.h"

namespace NimbrelEngine {

namespace {

constexpr std::int64_t signatureBits = 120;
constexpr std::int64_t lengthBits = 32;
constexpr std::int64_t headerBits = signatureBits + lengthBits;

struct Scheme {
    std::string_view signature;
    HiddenChannels channels;
    bool compressed;
};

// Each signature must be exactly 15 characters, the 120 signature bits, because the comparison
// covers the whole string.
constexpr std::array<Scheme, 4> schemes = {{
    {"stealth_pnginfo", HiddenChannels::alpha, false},
    {"stealth_pngcomp", HiddenChannels::alpha, true},
    {"stealth_rgbinfo", HiddenChannels::rgb, false},
    {"stealth_rgbcomp", HiddenChannels::rgb, true},
}};

constexpr std::int64_t bitsPerPixel(HiddenChannels channels) { return channels == HiddenChannels::alpha ? 1 : 3; }

// The low bits of the channels a scheme uses, in order.
struct BitStream {
    const Bytes& samples;
    HiddenChannels channels;
    bool bit(std::int64_t i) const {
        // Alpha takes one bit per pixel, from its fourth sample. RGB takes three, so bit 4 is the
        // second sample of pixel 1 (4 / 3 = 1, 4 % 3 = 1).
        const std::int64_t at = channels == HiddenChannels::alpha ? i * bytesPerSampledPixel + 3
                                                                  : i / 3 * bytesPerSampledPixel + i % 3;
        return (samples[static_cast<std::size_t>(at)] & 1u) != 0;
    }
    std::uint64_t number(std::int64_t from, std::int64_t count) const {
        std::uint64_t n = 0;
        // The first bit read is the most significant: bits 1, 0, 1 give 5. A count above 64 would
        // push the earliest bits out.
        for (std::int64_t i = 0; i < count; ++i) n = (n << 1) | (bit(from + i) ? 1u : 0u);
        return n;
    }
    Bytes bytes(std::int64_t from, std::int64_t count) const {
        Bytes out(static_cast<std::size_t>(count));
        for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number(from + 8 * i, 8));
        return out;
    }
};

// gzip data inflated to at most limits::hiddenTextBytes; nullopt when it is damaged or longer.
std::optional<Bytes> gunzip(const Bytes& compressed) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // wrapper.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    Bytes out(static_cast<std::size_t>(limits::hiddenTextBytes) + 1);
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    const auto produced = static_cast<std::size_t>(stream.total_out);
    inflateEnd(&stream);
    // The results are judged only after inflateEnd, so the stream is released before the throw and
    // the early return.
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

// Whether a JSON object of text fields (how NovelAI stores its PNG text) names a generator in a
// tool, source or title field.
bool fieldsNameGenerator(std::string_view text) {
    if (!text.starts_with('{')) return false;
    using nlohmann::json;
    // Only the top level matters: nested values are dropped as they are parsed.
    const json fields = json::parse(text, [](int depth, json::parse_event_t, json&) { return depth <= 1; }, false);
    // With exceptions turned off, malformed JSON comes back as a discarded value, which is not an
    // object and so ends here.
    if (!fields.is_object()) return false;
    // The type test must come before get_ref, which throws when the value is not a string.
    for (const auto& [key, value] : fields.items())
        if (value.is_string() && namesGenerator(key, value.get_ref<const std::string&>())) return true;
    return false;
}

RiskSet risksOf(const std::optional<std::string>& text) {
    RiskSet risks{Risk::prompt};  // a generator's record whether or not its text can be read
    if (!text) return risks;
    risks.merge(scanText(*text));
    if (fieldsNameGenerator(*text)) risks.insert(Risk::provenance);
    return risks;
}

std::optional<HiddenText> read(const Scheme& scheme, const PixelShape& shape, const LeadingSamples& samples,
                               std::uint64_t declaredBits) {
    const std::int64_t perPixel = bitsPerPixel(scheme.channels);
    const std::int64_t capacity = shape.width * shape.height;
    const std::int64_t textBits = static_cast<std::int64_t>(declaredBits);
    // Rounds up to whole pixels: 800 text bits after the 152 header bits need 952 pixels in alpha,
    // or (952 + 2) / 3 = 318 in RGB.
    const std::int64_t wanted = (headerBits + textBits + perPixel - 1) / perPixel;

    // The length comes from the image and may claim more than it can hold, so the reported pixel
    // count is capped at the image's own.
    HiddenText found{scheme.channels, std::min(wanted, capacity), {}, std::nullopt};
    // Both limits are tested before the second decoding, so an oversized claim costs no further
    // pixel work. Bits beyond the last whole byte are ignored.
    if (wanted <= capacity && textBits / 8 <= limits::hiddenTextBytes) {
        const auto all = samples(wanted);
        // The callback may fail or deliver too little; the size test keeps BitStream, which checks
        // no bounds, inside the samples. The text then stays empty.
        if (all && static_cast<std::int64_t>(all->size()) >= wanted * bytesPerSampledPixel) {
            const Bytes payload = BitStream{*all, scheme.channels}.bytes(headerBits, textBits / 8);
            const auto plain = scheme.compressed ? gunzip(payload) : std::optional<Bytes>(payload);
            if (plain) found.text = std::string(plain->begin(), plain->end());
        }
    }
    found.risks = risksOf(found.text);
    return found;
}

}  // namespace

std::optional<HiddenText> findHiddenText(const PixelShape& shape, const LeadingSamples& samples) {
    if (shape.width <= 0 || shape.height <= 0 || (!shape.alpha && !shape.colour)) return std::nullopt;
    const std::int64_t capacity = shape.width * shape.height;
    // One decoding serves both signatures: the RGB one ends 51 pixels in, the alpha one 152.
    const std::int64_t rgbPixels = (headerBits + 2) / 3, alphaPixels = headerBits;
    // A small image is still examined for what fits: one of 100 pixels with alpha asks for 100,
    // enough for the 51 of an RGB header but not for the 152 of an alpha one.
    const std::int64_t wanted = std::min(shape.alpha ? alphaPixels : rgbPixels, capacity);
    if (wanted < rgbPixels) return std::nullopt;
    const auto leading = samples(wanted);
    if (!leading || static_cast<std::int64_t>(leading->size()) < wanted * bytesPerSampledPixel) return std::nullopt;
    // Generators' readers try RGB first.
    for (const HiddenChannels channels : {HiddenChannels::rgb, HiddenChannels::alpha}) {
        // Skips a channel set the image lacks. The alpha header also needs all 152 pixels, or its
        // bits would be read past the end of `leading`.
        if (channels == HiddenChannels::rgb ? !shape.colour : !shape.alpha || wanted < alphaPixels) continue;
        const BitStream bits{*leading, channels};
        const Bytes signature = bits.bytes(0, signatureBits / 8);
        const std::string_view spelled(reinterpret_cast<const char*>(signature.data()), signature.size());
        for (const Scheme& scheme : schemes)
            if (scheme.channels == channels && scheme.signature == spelled)
                return read(scheme, shape, samples, bits.number(signatureBits, lengthBits));
    }
    return std::nullopt;
}

}  // namespace NimbrelEngine
