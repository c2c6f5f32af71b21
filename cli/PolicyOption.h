// The --policy option of `nimbrel clean` and `nimbrel export`: its values are the policies' keys,
// read and listed from the engine's one table of them.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "nimbrel/NimbrelEngine.h"

namespace nimbrel_cli {

// What a policy does, as the help says it.
inline std::string_view policyEffect(NimbrelEngine::Policy policy) {
    switch (policy) {
    case NimbrelEngine::Policy::rights: return "keep copyright and colour profile only";
    case NimbrelEngine::Policy::ai: return "strip AI and C2PA metadata only";
    case NimbrelEngine::Policy::full: return "strip all metadata";
    }
    return {};
}

// The policy of a command given no --policy.
inline constexpr NimbrelEngine::Policy defaultPolicy = NimbrelEngine::Policy::rights;

// The policy a --policy value names.
inline std::optional<NimbrelEngine::Policy> policyNamed(std::string_view value) {
    return NimbrelEngine::Policy::fromText(value, NimbrelEngine::Spelling::key);
}

// "rights|ai|full", as the usage line shows the values.
inline std::string policyChoices() {
    std::string out;
    for (NimbrelEngine::Policy policy : NimbrelEngine::Policy::allCases) {
        if (!out.empty()) out += '|';
        out += policy.key();
    }
    return out;
}

// The usage error of a value that names no policy.
inline std::string unknownPolicy(std::string_view value) {
    std::string out = "unknown policy '" + std::string(value) + "' (use ";
    const auto& all = NimbrelEngine::Policy::allCases;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i > 0) out += i + 1 == all.size() ? " or " : ", ";
        out += all[i].key();
    }
    return out + ")";
}

// One help line per policy, its effect in a column of its own.
inline std::string policyHelp() {
    std::size_t width = 0;
    for (NimbrelEngine::Policy policy : NimbrelEngine::Policy::allCases) width = std::max(width, policy.key().size());
    std::string out;
    for (NimbrelEngine::Policy policy : NimbrelEngine::Policy::allCases) {
        out += "  --policy ";
        out += policy.key();
        out.append(width + 2 - policy.key().size(), ' ');
        out += policyEffect(policy);
        if (policy == defaultPolicy) out += " (default)";
        out += '\n';
    }
    return out;
}

}  // namespace nimbrel_cli
