/*
 * Turns the engine's small enumerations into the texts that audits and callers see, and turns
 * those texts back into members. Constant tables hold the texts; the accessors index them directly
 * by member value, while the fromText functions search them row by row. A copy method that fell
 * back to a rebuilt TIFF also carries its reason inside the text, which CopyMethod::text writes
 * and fallbackReason takes out again. The risk sets of single blocks are merged here into one list
 * for a whole snapshot.
 */
#include "nimbrel/NimbrelEngine.h"

#include <iterator>

namespace NimbrelEngine {

namespace {

// One row per member, in member order: the member, its key, its stored text and its label (see
// Spelling). A stored text stays as it is when a label is reworded: audits already written hold it.
template <typename Member>
struct Names {
    Member member;
    std::string_view key;
    std::string_view stored;
    std::string_view label;
};

constexpr Names<Risk::Member> riskNames[] = {
    {Risk::provenance, "provenance", "AI Provenance", "AI Provenance"},
    {Risk::prompt, "prompt", "Prompt Leak", "Prompt Leak"},
    {Risk::gps, "gps", "GPS Location", "GPS Location"},
    {Risk::serial, "serial", "Device Serial", "Device Serial"},
};

constexpr Names<Policy::Member> policyNames[] = {
    {Policy::rights, "rights", "Keep Copyright/ICC Only", "Keep Copyright/ICC Only"},
    {Policy::ai, "ai", "Strip AI & C2PA Only", "Strip AI & C2PA Only"},
    {Policy::full, "full", "Full Zero-Trace Strip", "Full Zero-Trace Strip"},
};

constexpr std::pair<Role, std::string_view> roleNames[] = {
    {Role::image, "image"},
    {Role::metadata, "metadata"},
    {Role::color, "color"},
};

// The last two rows share one text on purpose: only the reason appended to it tells a fallback
// from a plain rebuild.
constexpr std::pair<CopyMethod::Member, std::string_view> methodNames[] = {
    {CopyMethod::containerUnits, "Original image bitstream"},
    {CopyMethod::rewrittenImage, "Image data rewritten to erase text hidden in the pixels"},
    {CopyMethod::keptFormat, "Original image bitstream in its own container"},
    {CopyMethod::rebuiltTIFF, "ImageIO rebuilt TIFF"},
    {CopyMethod::rebuiltTIFFFallback, "ImageIO rebuilt TIFF"},
};
// A fallback's method text is its stored text, then the reason between these two.
constexpr std::string_view fallbackLead = " (format not kept: ";
constexpr std::string_view fallbackEnd = ")";

// Each table is indexed by its member.
template <typename Row, std::size_t count>
constexpr bool inMemberOrder(const Row (&rows)[count]) {
    // Rows of Names have a field called member, while the other tables are pairs, so the requires
    // test picks at compile time which field to compare with the row's index.
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (requires { rows[i].member; }) {
            if (static_cast<std::size_t>(rows[i].member) != i) return false;
        } else {
            if (static_cast<std::size_t>(rows[i].first) != i) return false;
        }
    }
    return true;
}
// The accessors index without a search, so a row out of place would return another member's text;
// here it stops the build instead.
static_assert(inMemberOrder(riskNames) && std::size(riskNames) == 4);
static_assert(inMemberOrder(policyNames) && std::size(policyNames) == 3);
static_assert(inMemberOrder(roleNames) && inMemberOrder(methodNames));

template <typename Member, std::size_t count>
std::optional<Member> memberSpelled(const Names<Member> (&rows)[count], std::string_view text, Spelling spelling) {
    // The match is exact, including case, and a label is not accepted under either spelling: "GPS
    // Location" is found as stored text, "gps" as key.
    for (const Names<Member>& row : rows)
        if ((spelling == Spelling::stored ? row.stored : row.key) == text) return row.member;
    return std::nullopt;
}

// Indexed by ImageError's member, so the texts must keep the order of its members; the assertions
// above do not cover this array.
constexpr std::array<const char*, 4> errorMessages = {
    "The file is damaged or its container is unsupported.",
    "This image exceeds the local processing limit.",
    "For ImageIO formats, select a privacy or copyright preset to export a rebuilt TIFF.",
    "This ImageIO container has multiple images. Export each frame separately.",
};
}  // namespace

const std::array<Risk, 4> Risk::allCases = {Risk::provenance, Risk::prompt, Risk::gps, Risk::serial};
const std::array<Policy, 3> Policy::allCases = {Policy::rights, Policy::ai, Policy::full};

std::optional<Risk> Risk::fromText(std::string_view text, Spelling spelling) {
    if (const auto member = memberSpelled(riskNames, text, spelling)) return Risk(*member);
    return std::nullopt;
}

std::string_view Risk::rawValue() const { return riskNames[member_].stored; }
std::string_view Risk::key() const { return riskNames[member_].key; }
std::string_view Risk::label() const { return riskNames[member_].label; }

std::optional<Policy> Policy::fromText(std::string_view text, Spelling spelling) {
    if (const auto member = memberSpelled(policyNames, text, spelling)) return Policy(*member);
    return std::nullopt;
}

std::string_view Policy::rawValue() const { return policyNames[member_].stored; }
std::string_view Policy::key() const { return policyNames[member_].key; }
std::string_view Policy::label() const { return policyNames[member_].label; }

std::string_view roleText(Role role) { return roleNames[static_cast<std::size_t>(role)].second; }

std::string CopyMethod::text(std::string_view reason) const {
    std::string out(methodNames[member_].second);
    // The reason is ignored for every other method. With the reason "too wide" a fallback reads
    // "ImageIO rebuilt TIFF (format not kept: too wide)".
    if (member_ == rebuiltTIFFFallback) out.append(fallbackLead).append(reason).append(fallbackEnd);
    return out;
}

std::optional<CopyMethod> CopyMethod::fromText(std::string_view text) {
    // The bare shared text means rebuiltTIFF; a fallback is recognised only below, by its reason.
    for (const auto& [member, stored] : methodNames)
        if (member != rebuiltTIFFFallback && stored == text) return CopyMethod(member);
    if (fallbackReason(text)) return CopyMethod(rebuiltTIFFFallback);
    return std::nullopt;
}

std::optional<std::string_view> CopyMethod::fallbackReason(std::string_view text) {
    const std::string_view stored = methodNames[rebuiltTIFFFallback].second;
    if (!text.starts_with(stored)) return std::nullopt;
    text.remove_prefix(stored.size());
    // The lead has 19 characters and the end 1, so at least 20 must remain for both removals to
    // fit. Exactly 20 gives an empty reason, which is still a result and not nullopt.
    if (text.size() < fallbackLead.size() + fallbackEnd.size() || !text.starts_with(fallbackLead) ||
        !text.ends_with(fallbackEnd))
        return std::nullopt;
    text.remove_prefix(fallbackLead.size());
    text.remove_suffix(fallbackEnd.size());
    // A view into the caller's text, valid only as long as that text. Just the final bracket was
    // removed, so brackets within the reason survive.
    return text;
}

const char* ImageError::what() const noexcept { return errorMessages[member_]; }

std::vector<Risk> RiskSet::list() const {
    std::vector<Risk> out;
    // Walking allCases fixes the order of the result, whatever order the risks were inserted in.
    for (Risk r : Risk::allCases)
        if (contains(r)) out.push_back(r);
    return out;
}

std::vector<Risk> Snapshot::risks() const {
    RiskSet all;
    // Going through a set drops repeats: blocks with {serial, gps} and {gps} give gps, then
    // serial. No blocks give an empty list.
    for (const Block& b : blocks)
        for (Risk r : b.risks) all.insert(r);
    return all.list();
}

}  // namespace NimbrelEngine
