// Replays every file under the given folders (or the given files) through the fuzz target.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Refusals.h"

// Defined by the fuzz target linked with this main; the name and signature are libFuzzer's entry
// point.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

// Returns 1 so that the caller can add up the inputs. An empty file is replayed too, with size 0.
static int replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 1;
}

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (const auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) count += replay(e.path());
        } else if (fs::is_regular_file(p)) {
            count += replay(p);
        }
    }
    std::printf("replayed %d inputs\n", count);
    // How often each check refused, so that a changed reader shows in the replay's output.
    for (const auto& [reason, times] : nimbrel::fuzz::refusals())
        std::printf("  refused %4d: %s\n", times, reason.c_str());
    return 0;
}
