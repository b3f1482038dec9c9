#pragma once

#include "OVFoundation/Bytes.hpp"

#include <array>
#include <stdexcept>

namespace ov {

// Failure of the crypto library itself (out of memory, no entropy); never a bad-input condition.
struct CryptoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Digest256 = std::array<std::uint8_t, 32>;

Digest256 sha256(ByteView data);
Digest256 hmacSha256(ByteView key, ByteView data);

// Constant-time comparison of two byte strings of any length.
bool constantTimeEqual(ByteView a, ByteView b);

// Cryptographically secure random bytes (tokens, salts, codes, serials).
Bytes randomBytes(std::size_t count);
void fillRandom(std::span<std::uint8_t> out);

// Incremental SHA-256 for streamed files.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(ByteView data);
    Digest256 finish();

private:
    void* ctx_;
};

std::string hexLower(ByteView data);

} // namespace ov
