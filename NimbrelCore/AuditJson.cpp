/*
 * Turns audit reports into JSON and reads them back. The toJson overloads nest, from report to
 * snapshots to blocks, and the FromJson functions walk the same keys through field(), so a missing
 * key or a wrong type throws std::invalid_argument. jsonText and jsonLine then produce the
 * indented and the one-line text.
 */
#include "nimbrel/AuditJson.h"

#include <stdexcept>

namespace NimbrelEngine {

using nlohmann::json;

namespace {

json risksJson(const std::vector<Risk>& risks) {
    // An explicit array, because a default json is null: a block without risks would be written as
    // null and then refused by blockFromJson.
    json a = json::array();
    for (Risk r : risks) a.push_back(std::string(r.rawValue()));
    return a;
}

const json& field(const json& j, const char* key, json::value_t type) {
    if (!j.is_object()) throw std::invalid_argument("expected a JSON object");
    auto it = j.find(key);
    if (it == j.end()) throw std::invalid_argument(std::string("missing key ") + key);
    // The parser stores 1234 as number_unsigned and -5 as number_integer, so comparing type()
    // alone would refuse ordinary byte counts; is_number_integer() accepts both.
    const bool typeOk = type == json::value_t::number_integer ? (it->is_number_integer()) : it->type() == type;
    if (!typeOk) throw std::invalid_argument(std::string("wrong type for key ") + key);
    return *it;
}

std::string stringField(const json& j, const char* key) {
    return field(j, key, json::value_t::string).get<std::string>();
}

}  // namespace

json toJson(const Block& block) {
    return json{{"name", block.name}, {"bytes", block.bytes}, {"risks", risksJson(block.risks)}};
}

json toJson(const Snapshot& snapshot) {
    json blocks = json::array();
    for (const Block& b : snapshot.blocks) blocks.push_back(toJson(b));
    return json{{"bytes", snapshot.bytes}, {"sha256", snapshot.sha256}, {"blocks", std::move(blocks)}};
}

json toJson(const MetadataAuditReport& report) {
    return json{{"format", report.format},
                {"policy", std::string(report.policy.rawValue())},
                {"method", report.method},
                {"before", toJson(report.before)},
                {"after", toJson(report.after)}};
}

Block blockFromJson(const json& j) {
    Block b;
    b.name = stringField(j, "name");
    b.bytes = field(j, "bytes", json::value_t::number_integer).get<std::int64_t>();
    for (const json& r : field(j, "risks", json::value_t::array)) {
        if (!r.is_string()) throw std::invalid_argument("risk is not a string");
        // One unknown text refuses the whole block, so a report read back cannot list fewer risks
        // than its JSON did.
        auto risk = Risk::fromText(r.get<std::string>());
        if (!risk) throw std::invalid_argument("unknown risk text");
        b.risks.push_back(*risk);
    }
    return b;
}

Snapshot snapshotFromJson(const json& j) {
    Snapshot s;
    s.bytes = field(j, "bytes", json::value_t::number_integer).get<std::int64_t>();
    s.sha256 = stringField(j, "sha256");
    for (const json& b : field(j, "blocks", json::value_t::array)) s.blocks.push_back(blockFromJson(b));
    return s;
}

MetadataAuditReport reportFromJson(const json& j) {
    auto policy = Policy::fromText(stringField(j, "policy"));
    if (!policy) throw std::invalid_argument("unknown policy text");
    MetadataAuditReport r;
    r.format = stringField(j, "format");
    r.policy = *policy;
    r.method = stringField(j, "method");
    // toJson writes only the method's text, so copyMethod is worked out from that text again here.
    const auto method = CopyMethod::fromText(r.method);
    if (!method) throw std::invalid_argument("unknown method text");
    r.copyMethod = *method;
    r.before = snapshotFromJson(field(j, "before", json::value_t::object));
    r.after = snapshotFromJson(field(j, "after", json::value_t::object));
    return r;
}

namespace {

// In JSON text a solidus can only stand inside a string, so escaping every one is safe.
std::string escapedSolidus(const std::string& plain) {
    std::string out;
    // Leaves room for one solidus in 16 bytes: 1600 bytes reserve 1700, and the string grows only
    // past 100 of them.
    out.reserve(plain.size() + plain.size() / 16);
    for (char c : plain) {
        if (c == '/') out += "\\/";
        else out += c;
    }
    return out;
}

}  // namespace

// Bytes that are not valid UTF-8 come out as U+FFFD; with the default handler dump would throw.
std::string jsonText(const json& j) {
    // nlohmann objects are sorted maps, so keys come out in alphabetical order at every level.
    return escapedSolidus(j.dump(2, ' ', false, json::error_handler_t::replace));
}

// An indent of -1 adds no line breaks, and those inside strings are written as escapes, so the
// result stays on one line.
std::string jsonLine(const json& j) { return escapedSolidus(j.dump(-1, ' ', false, json::error_handler_t::replace)); }

}  // namespace NimbrelEngine
