#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "analysis/TextHelpers.h"
#include "analysis/Vocabulary.h"
#include "nimbrel/NimbrelEngine.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NIMBREL_WIDE_SCAN 1
#include <immintrin.h>
#else
#define NIMBREL_WIDE_SCAN 0
#endif

namespace NimbrelEngine {
namespace {

// The scanned terms of the vocabulary: keywords and clues.
constexpr bool scanned(const Term& t) { return t.use == Use::keyword || t.use == Use::clue; }
static_assert(vocabulary.size() <= 255, "a filter slot lists terms by one-byte index");

// Keywords are matched against UTF-8 bytes, so literals must be compiled as UTF-8.
static_assert(std::string_view("\u00B7") == "\xC2\xB7");

constexpr std::size_t shortestKeyword = 4;
constexpr std::size_t longestKeyword = 36;
static_assert(std::ranges::all_of(vocabulary, [](const Term& t) {
    return !scanned(t) || (t.text.size() >= shortestKeyword && t.text.size() <= longestKeyword);
}));
// Binary data kept as base64 text (the depth map and original image a phone camera stores in its
// XMP, Adobe's thumbnails) spells a short keyword now and then by chance. A keyword of fewer than
// eight bytes made only of base64's letters (lowered), with a run of at least this many of them
// right before it and right after it, is taken for such data and not for a word of the text;
// eight such letters occur by chance about once in 10^14 places.
constexpr std::size_t encodedRun = 24;
// The lowered text is scanned in pieces; each piece keeps this many bytes of the one before, so a
// keyword that straddles two pieces is still seen whole, with the runs on both sides of it.
constexpr std::size_t carryBytes = longestKeyword + 2 * encodedRun;
// Each piece lowers this many input bytes, so the buffer stays in the first-level cache.
constexpr std::size_t chunkBytes = 16384;

std::uint32_t load4(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

constexpr unsigned filterBits = 12;
constexpr std::size_t filterSlots = std::size_t{1} << filterBits;
// Keywords of at least this many bytes are filtered on their first eight, shorter ones on four:
// eight bytes keep common English prefixes ("gene", "comp", "seri") from reaching confirmation.
constexpr std::size_t longKeyword = 8;

unsigned slotOf4(std::uint32_t four) { return (four * 0x9E3779B1u) >> (32 - filterBits); }
unsigned slotOf8(std::uint64_t eight) {
    return static_cast<unsigned>((eight * 0x9E3779B97F4A7C15u) >> (64 - filterBits));
}

// True when p[0, word.size()) equals the word, which has at least four bytes; overlapping loads
// cover the tail, so nothing past the word's length is read.
bool equalAt(const char* p, std::string_view word) {
    const std::size_t n = word.size();
    if (n < 8) return load4(p) == load4(word.data()) && load4(p + n - 4) == load4(word.data() + n - 4);
    for (std::size_t i = 0; i + 8 < n; i += 8)
        if (load8(p + i) != load8(word.data() + i)) return false;
    return load8(p + n - 8) == load8(word.data() + n - 8);
}

unsigned riskBit(Risk r) { return 1u << static_cast<unsigned>(r); }

constexpr bool encodedByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The last value read of one XMP tool field: a packet repeats it in every description.
struct ToolValue {
    std::array<char, 64> bytes;           // only the first `size` are ever read
    std::size_t size = bytes.size() + 1;  // none kept

    // Whether `value` is the one kept; keeps it otherwise, when it fits.
    bool repeats(std::string_view value) {
        const bool fits = value.size() <= bytes.size();
        if (fits && value.size() == size && std::equal(value.begin(), value.end(), bytes.begin())) return true;
        size = fits ? value.size() : bytes.size() + 1;
        if (fits) std::copy_n(value.begin(), value.size(), bytes.begin());
        return false;
    }
};

// The risks not yet found, the clues seen so far, and the last value of each XMP tool field.
struct ScanState {
    unsigned pending = 0xF;
    unsigned clues = 0;
    std::array<ToolValue, 4> lastTool;  // CreatorTool, Software, Source, title
    std::string_view text;              // the whole text scanned
    std::size_t textRead = 0;           // how much of it the current piece has lowered
    bool firstPiece = true;             // the piece starts where the text starts
    bool lastPiece = false;             // the piece ends where the text ends
};

// Whether a keyword found at data[s...] of a piece of `length` bytes counts here: not when it is
// taken for base64 data, nor when this piece cannot tell and another one judges it. A run on either
// side may go on past the piece: where the piece holds too little before the keyword, the piece
// before held it with enough on both sides; too little after it, the next piece will.
bool countsHere(const char* data, std::size_t length, std::size_t s, std::string_view word, const ScanState& state) {
    if (word.size() >= longKeyword || !std::all_of(word.begin(), word.end(), encodedByte)) return true;
    if (s < encodedRun && !state.firstPiece) return false;
    if (length - s - word.size() < encodedRun && !state.lastPiece) return false;
    const bool before = s >= encodedRun && std::all_of(data + s - encodedRun, data + s, encodedByte);
    const bool after = length - s - word.size() >= encodedRun &&
                       std::all_of(data + s + word.size(), data + s + word.size() + encodedRun, encodedByte);
    return !(before && after);
}

constexpr std::size_t longestToolValue = 256;  // tool names are short; a longer value names none

// Reads, in the text itself, the XMP tool field that the piece cut off; the field's name ended
// `tail` lowered bytes before the piece's end. A lowered byte stands for at most three bytes of
// the text (U+212A), so the field lies inside this window.
void readCutToolValue(std::size_t tail, std::size_t fieldBytes, ScanState& state) {
    const std::size_t back = 3 * (tail + fieldBytes + 1);
    const std::size_t from = state.textRead > back ? state.textRead - back : 0;
    if (xmpToolNamesGenerator(state.text.substr(from, state.textRead - from + 3 * (xmpItemReach + longestToolValue + 2))))
        state.pending &= ~riskBit(Risk::provenance);
}

// Reads the value of the XMP tool field whose name ends before data[at] (lower-cased, so the
// field is named in lower case).
void readToolValue(const char* data, std::size_t length, std::size_t at, std::string_view field, ScanState& state) {
    constexpr std::size_t longestValue = longestToolValue;
    const std::string_view rest(data + at, length - at);
    std::size_t open = 0;
    char close = 0;
    if (rest.starts_with("=\"") || rest.starts_with("='")) {
        open = 2;
        close = rest[1];
    } else if (rest.starts_with(">")) {
        open = 1;
        close = '<';
    } else {
        if (rest.size() < 2) readCutToolValue(rest.size(), field.size(), state);
        return;
    }
    const std::size_t end = rest.substr(0, open + longestValue + 1).find(close, open);
    if (end == std::string_view::npos) {
        if (rest.size() <= open + longestValue) readCutToolValue(rest.size(), field.size(), state);
        return;
    }
    std::string_view value = rest.substr(open, end - open);
    // An element holding a language alternative or list (dc:title): its first item's value.
    if (value.empty() && close == '<') {
        const std::string_view element = rest.substr(open);
        value = xmpItemValue(element.substr(0, xmpItemReach + longestValue));
        if (value.empty()) {
            if (element.size() <= xmpItemReach + longestValue) readCutToolValue(rest.size(), field.size(), state);
            return;
        }
    }
    const std::size_t slot = field == "creatortool" ? 0 : field == "software" ? 1 : field == "source" ? 2 : 3;
    if (state.lastTool[slot].repeats(value)) return;
    if (namesGenerator(field, value)) state.pending &= ~riskBit(Risk::provenance);
}

// The heads of one group of keywords hashed into slots: a slot holds the risks of its keywords
// and where those keywords stand in `order`, for confirmation.
class Filter {
public:
    explicit Filter(bool longKeywords) {
        std::array<unsigned, vocabulary.size()> slotOfKeyword{};
        std::array<bool, vocabulary.size()> member{};
        for (std::size_t k = 0; k < vocabulary.size(); ++k) {
            const std::string_view text = vocabulary[k].text;
            member[k] = scanned(vocabulary[k]) && (text.size() >= longKeyword) == longKeywords;
            if (!member[k]) continue;
            slotOfKeyword[k] = longKeywords ? slotOf8(load8(text.data())) : slotOf4(load4(text.data()));
            risks[slotOfKeyword[k]] = static_cast<std::uint8_t>(risks[slotOfKeyword[k]] | riskBit(vocabulary[k].risk));
        }
        // Keywords by slot, and in table order within a slot: a counting sort, so that readying
        // the filter costs a pass over the slots rather than one over every slot and keyword.
        for (std::size_t k = 0; k < vocabulary.size(); ++k)
            if (member[k]) ++first_[slotOfKeyword[k] + 1];
        for (std::size_t slot = 0; slot < filterSlots; ++slot)
            first_[slot + 1] = static_cast<std::uint8_t>(first_[slot + 1] + first_[slot]);
        std::array<std::uint8_t, filterSlots> next{};
        std::copy_n(first_.begin(), filterSlots, next.begin());
        for (std::size_t k = 0; k < vocabulary.size(); ++k)
            if (member[k]) order_[next[slotOfKeyword[k]]++] = static_cast<std::uint8_t>(k);
    }

    // Clears from the pending risks the risk of every keyword of `slot` found at data[s...], and
    // records its clues, clearing the risk of a rule they complete.
    [[gnu::noinline]] void confirm(const char* data, std::size_t length, std::size_t s, unsigned slot,
                                   ScanState& state) const {
        for (std::size_t i = first_[slot]; i < first_[slot + 1u]; ++i) {
            const Term& t = vocabulary[order_[i]];
            if ((state.pending & riskBit(t.risk)) == 0 || (state.clues & t.clue) != 0) continue;
            if (t.text.size() > length - s || !equalAt(data + s, t.text)) continue;
            if (!countsHere(data, length, s, t.text, state)) continue;
            if (t.clue == clues::xmpTool) {
                readToolValue(data, length, s + t.text.size(), t.text.substr(1), state);
                continue;
            }
            state.clues |= t.clue;
            if (t.clue == 0 || completesRule(t.clue, state.clues)) state.pending &= ~riskBit(t.risk);
        }
    }

    std::array<std::uint8_t, filterSlots> risks{};

private:
    std::array<std::uint8_t, filterSlots + 1> first_{};
    std::array<std::uint8_t, vocabulary.size()> order_{};
};

const Filter& shortFilter() {
    static const Filter f(false);
    return f;
}
const Filter& longFilter() {
    static const Filter f(true);
    return f;
}

constexpr std::array<char, 256> lowerByte = [] {
    std::array<char, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = asciiLower(static_cast<char>(b));
    return t;
}();

// Keyword matching only ever sees ASCII and U+00B7. Under full root-locale lower-casing the only
// non-ASCII characters whose lower case holds either are U+0130 (to i U+0307) and U+212A (to k);
// every other non-ASCII character lowers to non-ASCII free of U+00B7 and so may keep its own
// bytes. This projection therefore matches exactly where the fully lower-cased text matches.
class MatchForm {
public:
    explicit MatchForm(std::string_view text) : text_(text) {}

    bool done() const { return next_ >= text_.size(); }
    std::size_t read() const { return next_; }

    // Appends the match form of about `budget` more input bytes to out[at...]; returns the new end.
    std::size_t lowerInto(char* out, std::size_t at, std::size_t budget) {
        const std::size_t end = std::min(text_.size(), next_ + budget);
        while (next_ + 16 <= end) {
            Vec v;
            std::memcpy(&v, text_.data() + next_, 16);
            const Vec special = (v == 0xC4) | (v == 0xE2);
            std::uint64_t halves[2];
            std::memcpy(halves, &special, 16);
            if ((halves[0] | halves[1]) != 0) {
                const std::size_t stop = next_ + 16;
                while (next_ < stop) at = step(out, at);
                continue;
            }
            const Vec upper = (v >= 'A') & (v <= 'Z');
            v += upper & 32;
            std::memcpy(out + at, &v, 16);
            at += 16;
            next_ += 16;
        }
        while (next_ < end) at = step(out, at);
        return at;
    }

private:
    using Vec = std::uint8_t __attribute__((vector_size(16)));

    std::uint8_t byte(std::size_t i) const { return static_cast<std::uint8_t>(text_[i]); }

    std::size_t step(char* out, std::size_t at) {
        const std::uint8_t b = byte(next_);
        if (b == 0xC4 && next_ + 1 < text_.size() && byte(next_ + 1) == 0xB0) {
            out[at] = 'i';  // the B0 byte that follows stands in for U+0307
            next_ += 1;
        } else if (b == 0xE2 && next_ + 2 < text_.size() && byte(next_ + 1) == 0x84 && byte(next_ + 2) == 0xAA) {
            out[at] = 'k';
            next_ += 3;
        } else {
            out[at] = lowerByte[b];
            next_ += 1;
        }
        return at + 1;
    }

    std::string_view text_;
    std::size_t next_ = 0;
};

// Probes the start s, which has at least eight bytes after it, and confirms on a hit.
inline void probe(const char* data, std::size_t length, std::size_t s, ScanState& state) {
    const Filter& shorter = shortFilter();
    const Filter& longer = longFilter();
    const unsigned slot4 = slotOf4(load4(data + s));
    const unsigned slot8 = slotOf8(load8(data + s));
    if (((shorter.risks[slot4] | longer.risks[slot8]) & state.pending) == 0) [[likely]]
        return;
    shorter.confirm(data, length, s, slot4, state);
    longer.confirm(data, length, s, slot8, state);
}

#if NIMBREL_WIDE_SCAN
// Keywords grouped by their first bytes into eight buckets, one bit each.
unsigned bucketOf(std::string_view keyword) {
    switch (keyword[0]) {
    case 'a': return keyword[1] == 'i' ? 0 : 1;
    case 'c': return 2;
    case 'g': return 3;
    case 'd': return 4;
    case 's': return 5;
    case '"': return 7;
    default: return 6;
    }
}

// Every keyword is at least this long, so its first bytes up to here can fingerprint it.
constexpr std::size_t fingerprintBytes = shortestKeyword;

// Per offset 0..3, the buckets that allow each low and each high nibble there. A start whose
// four bytes fit one bucket on both nibbles at every offset is probed; no other start can
// begin a keyword, so this only narrows where the probe runs.
struct Fingerprints {
    std::array<std::array<std::uint8_t, 16>, fingerprintBytes> low{}, high{};
    Fingerprints() {
        for (const Term& k : vocabulary) {
            if (!scanned(k)) continue;
            const unsigned bit = 1u << bucketOf(k.text);
            for (std::size_t j = 0; j < fingerprintBytes; ++j) {
                const auto b = static_cast<std::uint8_t>(k.text[j]);
                low[j][b & 15u] = static_cast<std::uint8_t>(low[j][b & 15u] | bit);
                high[j][b >> 4] = static_cast<std::uint8_t>(high[j][b >> 4] | bit);
            }
        }
    }
};

const Fingerprints& fingerprints() {
    static const Fingerprints f;
    return f;
}

bool wideScanAvailable() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
}

// Probes, 32 starts at a time, the starts whose fingerprint fits; returns the first start not covered.
[[gnu::target("avx2")]] std::size_t scanWide(const char* data, std::size_t length, ScanState& state) {
    const Fingerprints& f = fingerprints();
    __m256i low[fingerprintBytes], high[fingerprintBytes];
    for (std::size_t j = 0; j < fingerprintBytes; ++j) {
        low[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f.low[j].data())));
        high[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f.high[j].data())));
    }
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    std::size_t s = 0;
    // 32 starts, three more bytes for the fingerprint, and eight bytes for the probe of the last start.
    for (; s + 40 <= length; s += 32) {
        __m256i fit = _mm256_set1_epi8(-1);
        for (std::size_t j = 0; j < fingerprintBytes; ++j) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + s + j));
            const __m256i lo = _mm256_and_si256(v, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            fit = _mm256_and_si256(fit,
                                   _mm256_and_si256(_mm256_shuffle_epi8(low[j], lo), _mm256_shuffle_epi8(high[j], hi)));
        }
        auto starts = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(fit, _mm256_setzero_si256())));
        while (starts != 0) {
            probe(data, length, s + static_cast<std::size_t>(__builtin_ctz(starts)), state);
            if (state.pending == 0) return length;
            starts &= starts - 1;
        }
    }
    return s;
}
#endif

// Looks for keywords of the risks still in `pending` at every start in [0, length - 3).
void scanChunk(const char* data, std::size_t length, ScanState& state) {
    std::size_t s = 0;
#if NIMBREL_WIDE_SCAN
    if (wideScanAvailable()) s = scanWide(data, length, state);
#endif
    for (; s + longKeyword <= length && state.pending != 0; ++s) probe(data, length, s, state);
    const Filter& shorter = shortFilter();
    for (; s + shortestKeyword <= length && state.pending != 0; ++s) {
        const unsigned slot4 = slotOf4(load4(data + s));
        if ((shorter.risks[slot4] & state.pending) != 0) shorter.confirm(data, length, s, slot4, state);
    }
}

}  // namespace

RiskSet scanText(std::string_view text) {
    ScanState state;
    state.text = text;
    // Room for the carried tail, one chunk, and the two look-ahead bytes a chunk's last step may take.
    std::array<char, carryBytes + chunkBytes + 16> buffer;
    MatchForm form(text);
    std::size_t filled = 0;
    while (true) {
        filled = form.lowerInto(buffer.data(), filled, chunkBytes);
        state.textRead = form.read();
        state.lastPiece = form.done();
        scanChunk(buffer.data(), filled, state);
        if (state.pending == 0 || form.done()) break;
        const std::size_t keep = std::min(filled, carryBytes);
        std::memmove(buffer.data(), buffer.data() + filled - keep, keep);
        filled = keep;
        state.firstPiece = false;
    }
    RiskSet risks;
    for (Risk r : Risk::allCases)
        if ((state.pending & riskBit(r)) == 0) risks.insert(r);
    return risks;
}

}  // namespace NimbrelEngine
