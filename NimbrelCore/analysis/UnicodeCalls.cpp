// The engine's side of the Unicode module.
#include "ModuleTable.h"
#include "analysis/UnicodeModule.h"

namespace NimbrelEngine::unicode {

namespace {

constinit ModuleTable<UnicodeModule> unicodeModule(moduleFile, moduleEntryName);

}  // namespace

const UnicodeModule& icu() {
    if (const UnicodeModule* table = unicodeModule.loaded()) return *table;
    throw MissingModule("This image needs the Unicode module (libnimbrel-unicode.so), which is missing or damaged.");
}

}  // namespace NimbrelEngine::unicode
