#include "nimbrel/Module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace NimbrelEngine {

namespace {

fs::path moduleFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without /proc the installed folder is the only place known.
    if (ec || !exe.has_parent_path()) return NIMBREL_MODULE_DIR;
    return exe.parent_path() / NIMBREL_MODULE_PATH;
}

}  // namespace

void* moduleEntry(std::string_view fileName, const char* symbol, std::string& error) {
    const fs::path path = moduleFolder() / fileName;
    // Every dependency is bound now, so a module that cannot work fails here rather than later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        error = reason ? reason : path.string() + ": cannot be loaded";
        return nullptr;
    }
    void* entry = ::dlsym(handle, symbol);
    if (!entry) {
        error = path.string() + ": no entry " + symbol;
        ::dlclose(handle);
    }
    return entry;
}

}  // namespace NimbrelEngine
