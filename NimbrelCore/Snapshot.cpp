#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "Fingerprint.h"
#include "nimbrel/Alongside.h"

namespace NimbrelEngine {

namespace {

// Fetched once. The digest needs only OpenSSL's built-in provider: reading the system's OpenSSL
// configuration would take longer than a small file's whole digest. No clean-up at exit, which
// would race with threads still running then.
const EVP_MD* sha256Method() {
    static const EVP_MD* const method = [] {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
        return EVP_MD_fetch(nullptr, "SHA256", nullptr);
    }();
    return method;
}

}  // namespace

Block makeBlock(const Part& part) { return Block{part.name, part.range.size(), part.risks.list()}; }

std::string sha256Hex(ByteSpan bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // One pass over the caller's bytes, no copy.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256Method(), nullptr) != 1 || length != 32)
        throw std::runtime_error("SHA-256 digest failed");
    return hexText({digest, length});
}

std::string hexText(ByteSpan bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(2 * bytes.size(), '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

Snapshot makeSnapshot(ByteSpan file, std::vector<Block> blocks) {
    return Snapshot{static_cast<std::int64_t>(file.size()), sha256Hex(file), std::move(blocks)};
}

Fingerprint::Fingerprint(ByteSpan file)
    : bytes_(static_cast<std::int64_t>(file.size())),
      digest_(startAlongside(file.size(), [file] { return sha256Hex(file); })) {}

Snapshot Fingerprint::snapshot(std::vector<Block> blocks) { return Snapshot{bytes_, digest_.get(), std::move(blocks)}; }

}  // namespace NimbrelEngine
