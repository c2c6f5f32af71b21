// JPEG reader cost on hostile shapes: the most segments it admits, of each kind that reaches an
// analyser; main packets cross-matched against as many extended XMP packets; long scan data.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/support/JpegBuilder.h"
#include "Limits.h"
#include "containers/Containers.h"
#include "nimbrel/NimbrelEngine.h"

namespace {

using JB = nimbrel::test::JpegBuilder;
using NimbrelEngine::Bytes;

// SOI, `segment` repeated until EOI is due with the most parts admitted, SOS, scan data, EOI.
Bytes tinySegments(const Bytes& segment) {
    Bytes f = JB::soi();
    const std::int64_t count = NimbrelEngine::limits::maxParts - 3;
    f.reserve(static_cast<std::size_t>(count) * segment.size() + 32);
    for (std::int64_t i = 0; i < count; ++i) nimbrel::test::append(f, segment);
    nimbrel::test::append(f, nimbrel::test::join({JB::sosSegment(), JB::scanData(), JB::eoi()}));
    return f;
}

const Bytes& kindFile(int kind) {
    static const std::vector<Bytes> files = [] {
        const Bytes iptc = {0x1C, 0x02, 0x74, 0x00, 0x01, 'c'};
        return std::vector<Bytes>{
            tinySegments(JB::segment(0xDB, Bytes{})),
            tinySegments(JB::commentSegment("")),
            tinySegments(JB::commentSegment("c2pa GPSLatitude")),
            tinySegments(JB::segment(0xE1, std::string_view("http://ns.adobe.com/"))),
            tinySegments(JB::segment(0xE1, std::string_view("Exif\0\0MM\0*\0\0\0\x08\0\0", 16))),
            tinySegments(JB::jumbfSegment(7, 1, nimbrel::test::bytesOf("c2pa"))),
            tinySegments(JB::segment(0xED, iptc)),
        };
    }();
    return files.at(static_cast<std::size_t>(kind));
}

void TinySegments(benchmark::State& state) {
    const Bytes& file = kindFile(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(NimbrelEngine::readJPEGParts(file));
    state.SetLabel(std::to_string(file.size()) + " bytes");
}
// Empty DQT, empty COM, COM with keywords, bare XMP, empty EXIF, JUMBF with "c2pa", APP13 copyright.
BENCHMARK(TinySegments)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

std::string idOf(std::int64_t i) {
    char id[33];
    std::snprintf(id, sizeof id, "%032llX", static_cast<unsigned long long>(i) * 0x9E3779B97F4A7C15ull);
    return id;
}

// Half the admitted segments are main packets, each naming one id; the other half are
// one-piece extended packets, one per id.
void ExtendedXmpCrossMatch(benchmark::State& state) {
    static const Bytes file = [] {
        const std::int64_t half = (NimbrelEngine::limits::maxParts - 3) / 2;
        Bytes f = JB::soi();
        for (std::int64_t i = 0; i < half; ++i)
            nimbrel::test::append(f, JB::xmpSegment("HasExtendedXMP=\"" + idOf(i) + "\" c2pa"));
        for (std::int64_t i = 0; i < half; ++i)
            nimbrel::test::append(f, JB::extendedXmpSegment(idOf(i), 4, 0, nimbrel::test::bytesOf("<a/>")));
        nimbrel::test::append(f, nimbrel::test::join({JB::sosSegment(), JB::scanData(), JB::eoi()}));
        return f;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(NimbrelEngine::readJPEGParts(file));
    state.SetLabel(std::to_string(file.size()) + " bytes");
}
BENCHMARK(ExtendedXmpCrossMatch)->Unit(benchmark::kMillisecond);

// 64 MiB of entropy-coded data with a stuffed FF every 97 bytes and a restart marker every 4099.
void ScanData(benchmark::State& state) {
    static const Bytes file = [] {
        Bytes f = nimbrel::test::join({JB::soi(), JB::sosSegment()});
        const std::size_t size = 64u << 20;
        f.reserve(size + 16);
        std::uint32_t x = 2463534242u;
        for (std::size_t i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            auto v = static_cast<std::uint8_t>(x);
            if (v == 0xFF) v = 0xFE;
            if (i % 97 == 0) {
                f.push_back(0xFF);
                v = 0x00;
            } else if (i % 4099 == 0) {
                f.push_back(0xFF);
                v = static_cast<std::uint8_t>(0xD0 + i % 8);
            }
            f.push_back(v);
        }
        nimbrel::test::append(f, JB::eoi());
        return f;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(NimbrelEngine::readJPEGParts(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(ScanData)->Unit(benchmark::kMillisecond);

}  // namespace
