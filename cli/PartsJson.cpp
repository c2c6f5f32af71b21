#include "PartsJson.h"

#include "containers/Containers.h"

namespace nimbrel_cli {

using nlohmann::json;
using namespace NimbrelEngine;

namespace {

std::string_view roleText(Role role) {
    switch (role) {
        case Role::image: return "image";
        case Role::metadata: return "metadata";
        case Role::color: return "color";
    }
    return "";
}

std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace

json partsJson(ByteSpan file) {
    const auto container = readContainer(file);
    if (!container) return nullptr;
    json list = json::array();
    for (const Part& p : container->parts) {
        json risks = json::array();
        for (Risk r : p.risks.list()) risks.push_back(std::string(r.rawValue()));
        list.push_back(json{
            {"range", json::array({p.range.lower, p.range.upper})},
            {"name", p.name},
            {"role", std::string(roleText(p.role))},
            {"risks", std::move(risks)},
            {"copyright", p.copyright ? json(*p.copyright) : json(nullptr)},
            {"technical", p.technical ? json(hex(*p.technical)) : json(nullptr)},
            {"group", p.group ? json(*p.group) : json(nullptr)},
        });
    }
    return list;
}

}  // namespace nimbrel_cli
