// The engine's public surface: its records, its one failure type and its operations.
// The engine keeps no state between calls and every operation may run on any thread; all but
// sample() depend on their arguments alone (sample() reads the engine's resource folder).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace NimbrelEngine {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// How the members of Risk and Policy are spelled (each enum's spellings sit side by side in one
// table, in Records.cpp): the stored text is what audit records hold (Audit.json, Audit.csv, the
// command line's JSON) and never changes with the window's wording; the key is the short name the
// command line takes and the window names its cells by; the label is the window's.
enum class Spelling : std::uint8_t { stored, key };

// The four privacy risks, in canonical order.
class Risk {
public:
    enum Member : std::uint8_t { provenance = 0, prompt = 1, gps = 2, serial = 3 };
    constexpr Risk(Member m) : member_(m) {}
    constexpr operator Member() const { return member_; }
    static std::optional<Risk> fromText(std::string_view text, Spelling spelling = Spelling::stored);
    // The stored text.
    std::string_view rawValue() const;
    std::string_view key() const;
    std::string_view label() const;
    static const std::array<Risk, 4> allCases;

private:
    Member member_;
};

// The three cleaning presets, in the order the window offers them.
class Policy {
public:
    enum Member : std::uint8_t { rights = 0, ai = 1, full = 2 };
    constexpr Policy(Member m) : member_(m) {}
    constexpr operator Member() const { return member_; }
    static std::optional<Policy> fromText(std::string_view text, Spelling spelling = Spelling::stored);
    // The stored text.
    std::string_view rawValue() const;
    std::string_view key() const;
    std::string_view label() const;
    static const std::array<Policy, 3> allCases;

private:
    Member member_;
};

enum class Role : std::uint8_t { image = 0, metadata = 1, color = 2 };
// A role's stored text, as `nimbrel parts` prints it.
std::string_view roleText(Role role);

// How a clean copy was made. A copy that could not keep its format (rebuiltTIFFFallback) says why
// in its method text.
class CopyMethod {
public:
    enum Member : std::uint8_t {
        containerUnits = 0,       // a PNG, JPEG or WebP copy of the input's own units
        rewrittenImage = 1,       // as containerUnits, its image data encoded anew to erase hidden text
        keptFormat = 2,           // a TIFF, HEIC, HEIF or AVIF copy cleaned in its own container
        rebuiltTIFF = 3,          // a new TIFF from the decoded pixels
        rebuiltTIFFFallback = 4,  // as rebuiltTIFF, for a copy asked to keep its format that could not
    };
    constexpr CopyMethod(Member m) : member_(m) {}
    constexpr operator Member() const { return member_; }
    // The audit record's method text; `reason` is the fallback's why, and nothing else has one.
    std::string text(std::string_view reason = {}) const;
    static std::optional<CopyMethod> fromText(std::string_view text);
    // Why a copy could not keep its format, as its method text says; none for any other text.
    static std::optional<std::string_view> fallbackReason(std::string_view text);

private:
    Member member_;
};

// A set of risks; turns into a list only in canonical order.
class RiskSet {
public:
    constexpr RiskSet() = default;
    constexpr RiskSet(std::initializer_list<Risk> risks) {
        for (Risk r : risks) insert(r);
    }
    constexpr void insert(Risk r) { bits_ |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(r)); }
    constexpr void merge(RiskSet other) { bits_ |= other.bits_; }
    constexpr bool contains(Risk r) const { return bits_ & (1u << static_cast<unsigned>(r)); }
    constexpr bool empty() const { return bits_ == 0; }
    std::vector<Risk> list() const;
    friend constexpr bool operator==(RiskSet, RiskSet) = default;

private:
    std::uint8_t bits_ = 0;
};

// Half-open byte range [lower, upper) counted from the file's first byte.
struct ByteRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    std::int64_t size() const { return upper - lower; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One contiguous unit of a container.
struct Part {
    ByteRange range;
    std::string name;
    Role role = Role::image;
    RiskSet risks;
    std::optional<std::string> copyright;
    std::optional<Bytes> technical;
    std::optional<std::int64_t> group;
    friend bool operator==(const Part&, const Part&) = default;
};

struct Block {
    std::string name;
    std::int64_t bytes = 0;
    std::vector<Risk> risks;
    friend bool operator==(const Block&, const Block&) = default;
};

struct Snapshot {
    std::int64_t bytes = 0;
    std::string sha256;
    std::vector<Block> blocks;
    // Risks of any block, canonical order; derived, never stored.
    std::vector<Risk> risks() const;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct MetadataAuditReport {
    std::string format;
    Policy policy = Policy::rights;
    // The stored text of how the copy was made (CopyMethod::text), and what it says, for the window.
    std::string method;
    CopyMethod copyMethod = CopyMethod::containerUnits;
    Snapshot before;
    Snapshot after;
    friend bool operator==(const MetadataAuditReport&, const MetadataAuditReport&) = default;
};

struct CleanCopy {
    Bytes data;
    std::string fileExtension;
    MetadataAuditReport report;
    friend bool operator==(const CleanCopy&, const CleanCopy&) = default;
};

// The engine's only failure; the message is what the user sees.
class ImageError : public std::exception {
public:
    enum Member : std::uint8_t { invalid = 0, large = 1, fallbackPolicy = 2, fallbackFrames = 3 };
    // `reason` says which check refused the file, for tests and the fuzz replay: a static text that
    // is never shown to users and plays no part in the message or in comparisons.
    ImageError(Member m, const char* reason = "") : member_(m), reason_(reason) {}
    Member member() const { return member_; }
    const char* what() const noexcept override;
    std::string_view message() const { return what(); }
    std::string_view reason() const { return reason_; }
    friend bool operator==(const ImageError& a, const ImageError& b) { return a.member_ == b.member_; }

private:
    Member member_;
    const char* reason_;
};

// The containers the engine walks itself; the numbers are what copyrightBlock receives.
enum class ContainerKind : std::uint8_t { png = 0, jpeg = 1, webp = 2 };

// How a copy of a TIFF, HEIC, HEIF or AVIF file is made: rebuilt as a new TIFF from its decoded
// pixels, or cleaned in the file's own container with every image's coded data kept byte for byte.
// PNG, JPEG and WebP copies always keep their format.
enum class CodecCopy : std::uint8_t { rebuildTIFF = 0, keepFormat = 1 };
// The largest file the engine accepts (192 MiB).
inline constexpr std::int64_t maxFileBytes = 201'326'592;

// --- Inspection and cleaning -------------------------------------------------------------

// Thrown by an operation whose caller asked it, through its stop token, to stop: the answer is
// no longer wanted. It says nothing about the file, so it is no ImageError.
class Stopped : public std::exception {
public:
    const char* what() const noexcept override { return "The work was stopped."; }
};
inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Stopped();
}

// Both look at `stop` between their steps (between the images of a multi-image file, too).
Snapshot audit(ByteSpan file, std::stop_token stop = {});
CleanCopy clean(ByteSpan file, Policy policy, std::stop_token stop = {});
// As clean(), choosing how a TIFF, HEIC, HEIF or AVIF copy is made; a file that cannot keep its
// format (a structure the container cleaner does not handle, or a copy that does not decode to
// the same pixels) is rebuilt as a TIFF, and its method says why.
CleanCopy clean(ByteSpan file, Policy policy, CodecCopy codecCopy, std::stop_token stop = {});
Bytes sample();
// The units of a container the engine walks itself (PNG, JPEG, WebP) in file order, as audit()
// reads them; nullopt for any other file. Fails as audit() fails.
std::optional<std::vector<Part>> readParts(ByteSpan file);

// --- Snapshots ---------------------------------------------------------------------------

Block makeBlock(const Part& part);
Snapshot makeSnapshot(ByteSpan file, std::vector<Block> blocks);
std::string sha256Hex(ByteSpan bytes);
// Two lower-case hexadecimal digits per byte, in order.
std::string hexText(ByteSpan bytes);

// --- Content analysis (never fails) --------------------------------------------------------

std::string decodeText(ByteSpan bytes);
RiskSet scanText(std::string_view text);
std::optional<std::string> rightsText(std::string_view text);
std::optional<std::string> xmpRights(ByteSpan packet);

struct ExifFindings {
    RiskSet risks;
    std::optional<std::string> copyright;
    // The maker note of a maker that keeps serials there could not be read: `risks` holds serial,
    // as the note may carry one.
    bool unreadMakerNote = false;
    friend bool operator==(const ExifFindings&, const ExifFindings&) = default;
};
ExifFindings readExif(ByteSpan bytes);

// --- Copyright-only units ------------------------------------------------------------------

// A notice too long for its length field, or a copyrightBlock text over the rights limit, is
// ImageError::large; a chunk type other than four bytes is a caller's fault (std::logic_error).
Bytes copyrightTIFF(std::string_view copyright);
Bytes pngChunk(std::string_view type, ByteSpan payload);
Bytes copyrightBlock(std::string_view copyright, ContainerKind kind);

// --- Convenience -----------------------------------------------------------------------------

inline ByteSpan asBytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace NimbrelEngine
