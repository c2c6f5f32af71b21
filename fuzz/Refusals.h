// Which checks refused what a fuzz target was given: a target notes each refusal it catches, and
// the replay prints how many each reason counted.
#pragma once

#include <map>
#include <string>

#include "nimbrel/NimbrelEngine.h"

namespace nimbrel::fuzz {

inline std::map<std::string, int>& refusals() {
    static std::map<std::string, int> counts;
    return counts;
}

inline void noteRefusal(const NimbrelEngine::ImageError& error) {
    if (!error.reason().empty()) ++refusals()[std::string(error.reason())];
    else ++refusals()[error.member() == NimbrelEngine::ImageError::large ? "(too large)" : "(no reason given)"];
}

}  // namespace nimbrel::fuzz
