// The engine's built-in sample image, read from its resource folder.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "nimbrel/FileRead.h"
#include "nimbrel/NimbrelEngine.h"

namespace fs = std::filesystem;

namespace NimbrelEngine {
namespace {

constexpr std::string_view bundleName = "NimbrelCore_NimbrelCore.bundle";
constexpr std::string_view sampleName = "Roveruva.png";

// NIMBREL_RESOURCES, when set, names the only folder searched, so a test or a developer run
// never picks up an installed copy by accident.
std::vector<fs::path> candidateFolders() {
    if (const char* chosen = std::getenv("NIMBREL_RESOURCES"); chosen && *chosen)
        return {fs::path(chosen) / bundleName};
    std::vector<fs::path> folders;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        const fs::path dir = exe.parent_path();
        folders.push_back(dir / bundleName);
        folders.push_back(dir / ".." / "share" / "nimbrel" / bundleName);
    }
    folders.push_back(fs::path(NIMBREL_DATA_DIR) / bundleName);
    return folders;
}

std::optional<fs::path> findBundle() {
    for (const fs::path& folder : candidateFolders()) {
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return folder;
    }
    return std::nullopt;
}

// Found once per process; a magic static is initialised exactly once even under concurrent first use.
const std::optional<fs::path>& bundleFolder() {
    static const std::optional<fs::path> folder = findBundle();
    return folder;
}

}  // namespace

Bytes sample() {
    const auto& folder = bundleFolder();
    if (!folder) throw ImageError(ImageError::invalid);
    const fs::path file = *folder / sampleName;
    std::error_code ec;
    if (!fs::exists(file, ec)) throw ImageError(ImageError::invalid);
    return readFileBytes(file);
}

}  // namespace NimbrelEngine
