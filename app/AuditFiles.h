// The texts of the export's audit files.
#pragma once

#include <string>
#include <vector>

#include "nimbrel/NimbrelEngine.h"

namespace LocalFiles {

// "Audit.json": the reports as one array in the engine's JSON form (sorted keys, pretty, "\/").
std::string auditJson(const std::vector<NimbrelEngine::MetadataAuditReport>& reports);

// "Audit.csv": a header and one line per report, CR LF between lines, none after the last.
std::string auditCsv(const std::vector<NimbrelEngine::MetadataAuditReport>& reports);

}  // namespace LocalFiles
