// PNG reader cost on hostile shapes: the most chunks it admits, and text that inflates to the cap.
#include <benchmark/benchmark.h>

#include "../tests/support/PngBuilder.h"
#include "Limits.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

namespace {

using B = nimbrel::test::PngBuilder;

// 199,999 chunks after the signature, all but three of them empty IDAT chunks.
const NimbrelEngine::Bytes& tinyChunks() {
    static const NimbrelEngine::Bytes file = [] {
        NimbrelEngine::Bytes f = nimbrel::test::join({B::signature(), B::ihdrChunk(), B::idatChunk()});
        const auto empty = B::chunk("IDAT", NimbrelEngine::Bytes{});
        for (std::int64_t i = 0; i < NimbrelEngine::limits::maxParts - 3; ++i)
            f.insert(f.end(), empty.begin(), empty.end());
        const auto end = B::iendChunk();
        f.insert(f.end(), end.begin(), end.end());
        return f;
    }();
    return file;
}

void ReadMostChunksAdmitted(benchmark::State& state) {
    const auto& file = tinyChunks();
    for (auto _ : state) benchmark::DoNotOptimize(NimbrelEngine::readPNGParts(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(ReadMostChunksAdmitted)->Unit(benchmark::kMillisecond);

// One zTXt whose 8 MiB of text is refused only at the last capacity.
void RefuseInflationPastCap(benchmark::State& state) {
    const auto file = B::image({B::chunk("zTXt", nimbrel::test::join({nimbrel::test::bytesOf(std::string("k\0\0", 3)),
                                                                      B::zlib(NimbrelEngine::Bytes(9u << 20, 'a'))}))});
    for (auto _ : state) {
        try {
            NimbrelEngine::readPNGParts(file);
        } catch (const NimbrelEngine::ImageError& e) {
            benchmark::DoNotOptimize(e.member());
        }
    }
}
BENCHMARK(RefuseInflationPastCap)->Unit(benchmark::kMillisecond);

}  // namespace
