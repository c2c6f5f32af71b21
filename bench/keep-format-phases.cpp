// Where the time of cleaning a TIFF, HEIC, HEIF or AVIF in its own format goes: the kept copy
// (keepTIFF or keepHEIF, with the HEIF item check), the pixel comparison that proves it, and the whole clean() with the inspections,
// each the best of a few runs. With --out, the kept TIFF copies are written there as
// NAME.POLICY.tif for checking with other tools; a file that cannot be kept shows why.
// Usage: keep-format-phases [--runs N] [--out DIR] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "KeepFormat.h"

namespace {

using namespace NimbrelEngine;
using Clock = std::chrono::steady_clock;

// Keeps the smallest time of `runs` calls, since other load can only add to a run. The 1e300 start
// is above any real time, so the first call replaces it; `runs` must be at least 1, or that start
// value is returned. Results reach the caller through what `work` captures, so the last call's
// result is the one that stays.
double bestMillis(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// A path that cannot be opened gives empty bytes, not an error.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::filesystem::path out;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        // An option counts only when a value follows it, so a trailing "--runs" is taken as a file
        // name. atoi gives 0 for text that is no number, and max raises that to 1, which
        // bestMillis needs.
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
        else files.emplace_back(argv[i]);
    }
    for (const auto& path : files) {
        const Bytes file = readFile(path);
        std::printf("%s (%.1f MB)\n", path.c_str(), static_cast<double>(file.size()) / 1e6);
        // Whatever is not recognised as TIFF is tried as HEIF, and under the full policy only.
        if (!recognisesTIFF(ByteView(file))) {
            try {
                Bytes copy;
                const double keep = bestMillis(runs, [&] { copy = keepHEIF(file, Policy::full); });
                std::optional<std::string> why;
                const double items = bestMillis(runs, [&] { why = heifImagesChanged(file, copy); });
                // The joined string is a temporary that lives until the printf call ends, so its
                // c_str() stays valid for the call.
                std::printf("  full   keepHEIF %.1f ms, heifImagesChanged %.1f ms%s\n", keep, items,
                            why ? (" (" + *why + ")").c_str() : "");
                const double pixels = bestMillis(runs, [&] { why = pixelsDiffer(file, copy); });
                std::printf("  full   pixelsDiffer %.1f ms%s\n", pixels, why ? (" (" + *why + ")").c_str() : "");
                std::string method;
                // The whole clean is timed once, whatever --runs says. It shares the try with
                // keepHEIF, so a file that cannot be kept is not cleaned here.
                const double whole =
                    bestMillis(1, [&] { method = clean(file, Policy::full, CodecCopy::keepFormat).report.method; });
                std::printf("  full   clean %.1f ms: %s\n", whole, method.c_str());
            } catch (const FormatNotKept& e) {
                std::printf("  full   not kept: %s\n", e.what());
            } catch (const ImageError& e) {
                std::printf("  full   refused: %s\n", e.what());
            }
            continue;
        }
        for (const Policy policy : Policy::allCases) {
            const char* name = policy == Policy::rights ? "rights" : policy == Policy::ai ? "ai" : "full";
            Bytes copy;
            try {
                // Each run overwrites `copy`; the one left by the last run is compared below and
                // written out.
                const double keep = bestMillis(runs, [&] { copy = keepTIFF(file, policy); });
                std::optional<std::string> why;
                const double compare = bestMillis(runs, [&] { why = pixelsDiffer(file, copy); });
                std::printf("  %-6s keepTIFF %.1f ms, pixelsDiffer %.1f ms%s, copy %.1f MB\n", name, keep, compare,
                            why ? (" (" + *why + ")").c_str() : "", static_cast<double>(copy.size()) / 1e6);
                if (!out.empty()) {
                    // The stem drops the last extension only: photo.tif under rights becomes
                    // photo.rights.tif. Inputs with the same stem from different folders share one
                    // name, and the later replaces the earlier. DIR is not created here.
                    std::ofstream o(out / (path.stem().string() + "." + name + ".tif"), std::ios::binary);
                    o.write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
                }
            } catch (const FormatNotKept& e) {
                std::printf("  %-6s not kept: %s\n", name, e.what());
            } catch (const ImageError& e) {
                std::printf("  %-6s refused: %s\n", name, e.what());
            }
            // This has its own try so that clean() is still timed, and its method shown, for a
            // policy whose keepTIFF failed above.
            try {
                std::string method;
                const double whole =
                    bestMillis(1, [&] { method = clean(file, policy, CodecCopy::keepFormat).report.method; });
                std::printf("  %-6s clean %.1f ms: %s\n", name, whole, method.c_str());
            } catch (const ImageError& e) {
                std::printf("  %-6s clean refused: %s\n", name, e.what());
            }
        }
    }
    return 0;
}
