#include "OVPersistence/PasswordHash.hpp"

#include "OVFoundation/Base64.hpp"
#include "OVFoundation/Crypto.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <memory>

namespace ov::PasswordHash {

namespace {

std::atomic<std::uint64_t> computed{0};

struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

std::string freshSalt() {
    return base64::encode(randomBytes(16));
}

std::string hash(std::string_view password, std::string_view salt) {
    // A plain iterated digest, not PBKDF2: the stored hashes depend on exactly this chain. The digest is
    // fetched once so that the rounds do not pay for a provider lookup each.
    std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    if (!md || !ctx) throw CryptoError("SHA-256 unavailable");

    Digest256 digest{};
    unsigned int length = 0;
    auto round = [&](const void* data, std::size_t size) {
        if (EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), data, size) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size())
            throw CryptoError("SHA-256 failed");
    };

    std::string seed;
    seed.reserve(salt.size() + password.size());
    seed.append(salt);
    seed.append(password);
    round(seed.data(), seed.size());
    for (int i = 1; i < iterations; ++i) {
        Digest256 previous = digest;
        round(previous.data(), previous.size());
    }
    computed.fetch_add(1, std::memory_order_relaxed);
    return base64::encode(digest);
}

std::uint64_t hashesComputed() {
    return computed.load(std::memory_order_relaxed);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    return constantTimeEqual(asBytes(a), asBytes(b));
}

} // namespace ov::PasswordHash
