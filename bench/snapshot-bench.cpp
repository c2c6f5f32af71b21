// Fingerprinting speed: makeSnapshot against OpenSSL's raw SHA-256 on the same 100 MiB buffer.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "nimbrel/NimbrelEngine.h"

namespace {

const NimbrelEngine::Bytes& buffer() {
    // Filled on the first call and shared by both benchmarks, which fetch it before their timed
    // loops so that the fill is not measured.
    static const NimbrelEngine::Bytes bytes = [] {
        NimbrelEngine::Bytes b(100u << 20);
        std::uint32_t x = 2463534242u;
        for (auto& v : b) {
            // A xorshift step: from a non-zero start the state never becomes zero, so the bytes
            // keep varying, and they are the same in every run.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = static_cast<std::uint8_t>(x);
        }
        return b;
    }();
    return bytes;
}

void RawOpenSSLSha256(benchmark::State& state) {
    const auto& b = buffer();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(b.data(), b.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.size()));
}

void MakeSnapshot(benchmark::State& state) {
    const auto& b = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(NimbrelEngine::makeSnapshot(b, {}));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.size()));
}

}  // namespace

// At 100 MiB per iteration few iterations fit in a short run; two seconds at least gives a
// steadier average.
BENCHMARK(RawOpenSSLSha256)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(MakeSnapshot)->Unit(benchmark::kMillisecond)->MinTime(2);
