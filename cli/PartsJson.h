#pragma once

#include <nlohmann/json.hpp>

#include "nimbrel/NimbrelEngine.h"

namespace nimbrel_cli {

// The listing of `nimbrel parts`: one object per part in file order, or null when the file is
// none of the containers the engine walks itself.
nlohmann::json partsJson(NimbrelEngine::ByteSpan file);

}  // namespace nimbrel_cli
