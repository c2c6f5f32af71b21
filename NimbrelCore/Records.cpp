/*
 * Maps risks, policies and errors to the texts users see, and flattens risk sets into ordered
 * lists. Each text table is indexed by a member's number, so its order must follow the enum in the
 * header. Parsing searches with the same tables, which keeps both directions in step.
 */
#include "NimbrelEngine.h"

namespace NimbrelEngine {

namespace {
constexpr std::array<std::string_view, 4> riskTexts = {"AI Provenance", "Prompt Leak", "GPS Location", "Device Serial"};
constexpr std::array<std::string_view, 3> policyTexts = {"Keep Copyright/ICC Only", "Strip AI & C2PA Only",
                                                         "Full Zero-Trace Strip"};
constexpr std::array<const char*, 4> errorMessages = {
    "The file is damaged or its container is unsupported.",
    "This image exceeds the local processing limit.",
    "For ImageIO formats, select a privacy or copyright preset to export a rebuilt TIFF.",
    "This ImageIO container has multiple images. Export each frame separately.",
};
}  // namespace

const std::array<Risk, 4> Risk::allCases = {Risk::provenance, Risk::prompt, Risk::gps, Risk::serial};
const std::array<Policy, 3> Policy::allCases = {Policy::rights, Policy::ai, Policy::full};

// The match is exact, including letter case: "GPS Location" gives gps, "gps location" gives
// nullopt.
std::optional<Risk> Risk::fromText(std::string_view text) {
    for (Risk r : allCases)
        if (r.rawValue() == text) return r;
    return std::nullopt;
}

std::string_view Risk::rawValue() const { return riskTexts[member_]; }

std::optional<Policy> Policy::fromText(std::string_view text) {
    for (Policy p : allCases)
        if (p.rawValue() == text) return p;
    return std::nullopt;
}

std::string_view Policy::rawValue() const { return policyTexts[member_]; }

// The pointer refers to a string literal, so it outlives the exception object.
const char* ImageError::what() const noexcept { return errorMessages[member_]; }

// Insertion order is lost: serial then provenance sets bits 1001, listed as provenance, serial.
std::vector<Risk> RiskSet::list() const {
    std::vector<Risk> out;
    for (Risk r : Risk::allCases)
        if (contains(r)) out.push_back(r);
    return out;
}

// Collecting into a set first drops risks that several blocks share.
std::vector<Risk> Snapshot::risks() const {
    RiskSet all;
    for (const Block& b : blocks)
        for (Risk r : b.risks) all.insert(r);
    return all.list();
}

}  // namespace NimbrelEngine
