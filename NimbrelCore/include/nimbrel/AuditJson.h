// The JSON form of the audit records: sorted keys, pretty printed, every "/" written as "\/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/NimbrelEngine.h"

namespace NimbrelEngine {

nlohmann::json toJson(const Block& block);
nlohmann::json toJson(const Snapshot& snapshot);
nlohmann::json toJson(const MetadataAuditReport& report);

// Reading requires every key, ignores others; a wrong type or unknown text throws
// std::invalid_argument.
Block blockFromJson(const nlohmann::json& j);
Snapshot snapshotFromJson(const nlohmann::json& j);
MetadataAuditReport reportFromJson(const nlohmann::json& j);

// Pretty printed with sorted keys and "/" escaped.
std::string jsonText(const nlohmann::json& j);
// The same on one line without a line end: compact, sorted keys, "/" escaped.
std::string jsonLine(const nlohmann::json& j);

}  // namespace NimbrelEngine
