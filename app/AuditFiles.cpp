/*
 * Turns a list of audit reports into the two export texts, leaving the JSON form to the engine and
 * building the CSV by hand. Both keep the order of the reports they are given.
 */
#include "AuditFiles.h"

#include "nimbrel/AuditJson.h"

namespace LocalFiles {

using NimbrelEngine::MetadataAuditReport;

std::string auditJson(const std::vector<MetadataAuditReport>& reports) {
    nlohmann::json array = nlohmann::json::array();
    for (const MetadataAuditReport& report : reports) array.push_back(NimbrelEngine::toJson(report));
    return NimbrelEngine::jsonText(array);
}

namespace {

// Joins the stored risk texts with " | " rather than a comma, so the list stays within one CSV
// column; no risks give an empty field.
std::string riskList(const NimbrelEngine::Snapshot& snapshot) {
    std::string out;
    for (NimbrelEngine::Risk risk : snapshot.risks()) {
        if (!out.empty()) out += " | ";
        out += risk.rawValue();
    }
    return out;
}

}  // namespace

std::string auditCsv(const std::vector<MetadataAuditReport>& reports) {
    std::string out = "Index,Format,BeforeBytes,AfterBytes,BeforeSHA256,AfterSHA256,BeforeRisks,AfterRisks";
    std::size_t index = 0;
    for (const MetadataAuditReport& r : reports) {
        // The break goes before each row, so no reports leave the header alone. Index counts from
        // 1.
        out += "\r\n";
        out += std::to_string(++index) + ',' + r.format + ',' + std::to_string(r.before.bytes) + ',' +
               std::to_string(r.after.bytes) + ',' + r.before.sha256 + ',' + r.after.sha256 + ',' +
               riskList(r.before) + ',' + riskList(r.after);
    }
    return out;
}

}  // namespace LocalFiles
