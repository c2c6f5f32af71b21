#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nimbrel/NimbrelEngine.h"

using NimbrelEngine::Bytes;
using NimbrelEngine::Risk;

namespace {

constexpr std::uint32_t hostileBytes = 4 * 1024 * 1024;

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    if (at + 2 > b.size()) return;
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// A big-endian camera structure of about 400 bytes: IFD0, EXIF and GPS directories, IFD1.
Bytes typicalExif() {
    Bytes b(8, 0);
    b[0] = 'M';
    b[1] = 'M';
    put16(b, 2, 42);
    put32(b, 4, 8);
    struct Entry {
        std::uint16_t tag, type;
        std::string value;  // text values; empty for LONG pointers
        std::uint32_t number;
    };
    const auto directory = [&](std::vector<Entry> entries, std::uint32_t next) {
        const auto at = static_cast<std::uint32_t>(b.size());
        std::uint32_t data = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        b.resize(data, 0);
        put16(b, at, static_cast<std::uint32_t>(entries.size()));
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const std::size_t e = at + 2 + 12 * k;
            const Entry& en = entries[k];
            put16(b, e, en.tag);
            put16(b, e + 2, en.type);
            if (en.value.empty()) {
                put32(b, e + 4, 1);
                put32(b, e + 8, en.number);
                continue;
            }
            put32(b, e + 4, static_cast<std::uint32_t>(en.value.size() + 1));
            put32(b, e + 8, static_cast<std::uint32_t>(b.size()));
            b.insert(b.end(), en.value.begin(), en.value.end());
            b.push_back(0);
        }
        put32(b, at + 2 + 12 * entries.size(), next);
        return at;
    };
    directory({{0x010F, 2, "Example Camera Co.", 0},
               {0x0110, 2, "Model X100", 0},
               {0x0131, 2, "Firmware 1.02", 0},
               {0x8298, 2, "\xC2\xA9 2024 Example Studio", 0},
               {0x8769, 4, "", 0},
               {0x8825, 4, "", 0}},
              0);
    const std::uint32_t exif = directory({{0xA431, 2, "0123456789", 0},
                                          {0xA435, 2, "LS-778899", 0},
                                          {0x9286, 7, std::string("ASCII\0\0\0A holiday picture", 25), 0}},
                                         0);
    const std::uint32_t gps = directory({{0x0001, 2, "N", 0}, {0x0003, 2, "E", 0}}, 0);
    put32(b, 8 + 2 + 12 * 4 + 8, exif);
    put32(b, 8 + 2 + 12 * 5 + 8, gps);
    return b;
}

// 4 MiB tiled with 12-byte entries whose values all have FFFF as their low half, so that every
// offset (h << 16) | FFFF with h a multiple of 3 is a directory of 65,535 entries on the same
// tiling: eighteen maximal overlapping directories full of EXIF and interoperability pointers to
// one another (loops), with dangling offsets, huge counts and out-of-range text values mixed in.
// With `texts`, every other entry is instead a text tag whose overlapping value spans megabytes.
Bytes hostileStorm(bool texts) {
    Bytes b(hostileBytes, 0);
    b[0] = 'M';
    b[1] = 'M';
    put16(b, 2, 42);
    const std::uint32_t first = 0xFFFF;
    put32(b, 4, first);
    std::uint32_t k = 0;
    for (std::size_t e = (first + 2) % 12 + 12; e + 12 <= b.size(); e += 12, ++k) {
        const std::uint32_t h = (k * 7) % 64;
        const std::uint32_t target = (h << 16) | 0xFFFF;
        if (texts && k % 2 == 0) {
            const std::uint16_t tags[] = {0x010E, 0x0131, 0x9286, 0x02BC};
            put16(b, e, tags[(k / 2) % 4]);
            put16(b, e + 2, 2);
            const std::uint32_t room = target < hostileBytes ? hostileBytes - target : 0;
            put32(b, e + 4, room > 4'194'304 ? 4'194'304 : room - (k % 5));
        } else if (k % 97 == 0) {
            put16(b, e, 0x8298);  // copyright with a count beyond any value
            put16(b, e + 2, 2);
            put32(b, e + 4, 0xFFFFFFFF);
        } else if (k % 89 == 0) {
            put16(b, e, 0x0131);  // software text pointing past the end
            put16(b, e + 2, 7);
            put32(b, e + 4, 4'194'304);
        } else {
            put16(b, e, k % 3 == 0 ? 0xA005 : 0x8769);
            put16(b, e + 2, 4);
            put32(b, e + 4, k % 11 == 0 ? 0xFFFFFFFF : 1);
        }
        put32(b, e + 8, target);
    }
    return b;
}

// 4 MiB of empty directories (6 bytes each) chained one after another; the last links back to
// the first.
Bytes hostileChain() {
    Bytes b(hostileBytes, 0);
    b[0] = 'I';
    b[1] = 'I';
    b[2] = 42;
    b[4] = 8;
    std::uint32_t at = 8;
    for (; at + 12 <= hostileBytes; at += 6) {
        const std::uint32_t next = at + 6;
        for (int i = 0; i < 4; ++i)
            b[at + 2 + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(next >> (8 * i));
    }
    b[at + 2] = 8;
    return b;
}

// One XMP value of 4 MiB of ASCII prose: the cost of a single maximal text scan.
Bytes largestText() {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0xBC, 0x02, 1, 0, 0, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0};
    const std::string words = "the quick brown fox jumps over the lazy dog ";
    const std::size_t n = 4'194'304;
    while (b.size() < 26 + n) b.insert(b.end(), words.begin(), words.end());
    b.resize(26 + n);
    for (int i = 0; i < 4; ++i) b[14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return b;
}

// 4 MiB holding one directory whose every entry is a Windows XP tag that names almost the whole
// input as UTF-16 text, from an even or an odd start: the shared bytes are decoded once per
// start parity, never once per entry.
Bytes hostileUtf16Storm() {
    Bytes b(hostileBytes, 0);
    b[0] = 'M';
    b[1] = 'M';
    put16(b, 2, 42);
    put32(b, 4, 8);
    const std::uint32_t n = (hostileBytes - 8 - 6) / 12;
    put16(b, 8, n > 0xFFFF ? 0xFFFF : n);
    for (std::uint32_t k = 0; k < 0xFFFF && k < n; ++k) {
        const std::size_t e = 10 + 12 * static_cast<std::size_t>(k);
        put16(b, e, 0x9C9B + k % 5);
        put16(b, e + 2, 1);
        put32(b, e + 4, hostileBytes - 9);
        put32(b, e + 8, 8 + k % 2);
    }
    return b;
}

void run(benchmark::State& state, const Bytes& input) {
    for (auto _ : state) {
        auto found = NimbrelEngine::readExif(input);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void BM_ExifTypical(benchmark::State& state) {
    const Bytes input = typicalExif();
    const auto found = NimbrelEngine::readExif(input);
    if (!found.risks.contains(Risk::gps) || !found.risks.contains(Risk::serial) || !found.copyright)
        state.SkipWithError("typical structure not read");
    run(state, input);
}

void BM_ExifHostilePointerStorm(benchmark::State& state) { run(state, hostileStorm(false)); }
void BM_ExifHostileTextStorm(benchmark::State& state) { run(state, hostileStorm(true)); }
void BM_ExifHostileChain(benchmark::State& state) { run(state, hostileChain()); }
void BM_ExifHostileUtf16Storm(benchmark::State& state) { run(state, hostileUtf16Storm()); }
void BM_ExifLargestText(benchmark::State& state) { run(state, largestText()); }

BENCHMARK(BM_ExifTypical);
BENCHMARK(BM_ExifHostilePointerStorm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExifHostileTextStorm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExifHostileChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExifHostileUtf16Storm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExifLargestText)->Unit(benchmark::kMillisecond);

}  // namespace
