#include "PartsJson.h"

namespace nimbrel_cli {

using nlohmann::json;
using namespace NimbrelEngine;

json partsJson(ByteSpan file) {
    const auto parts = readParts(file);
    if (!parts) return nullptr;
    json list = json::array();
    for (const Part& p : *parts) {
        json risks = json::array();
        for (Risk r : p.risks.list()) risks.push_back(std::string(r.rawValue()));
        list.push_back(json{
            {"range", json::array({p.range.lower, p.range.upper})},
            {"name", p.name},
            {"role", std::string(roleText(p.role))},
            {"risks", std::move(risks)},
            {"copyright", p.copyright ? json(*p.copyright) : json(nullptr)},
            {"technical", p.technical ? json(hexText(*p.technical)) : json(nullptr)},
            {"group", p.group ? json(*p.group) : json(nullptr)},
        });
    }
    return list;
}

}  // namespace nimbrel_cli
