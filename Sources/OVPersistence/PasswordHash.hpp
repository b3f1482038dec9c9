#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ov::PasswordHash {

// The work factor of every stored hash; changing it would lock out every existing account.
inline constexpr int iterations = 60000;

// Base64 of 16 random bytes (24 characters). Stored and used as text, never decoded.
std::string freshSalt();

// Base64 of SHA-256 iterated `iterations` times, starting from the salt's UTF-8 bytes followed by the
// password's; every later round hashes the previous 32-byte digest.
std::string hash(std::string_view password, std::string_view salt);

// How many hashes this process has computed; lets tests see that every login attempt costs one.
std::uint64_t hashesComputed();

// Equality of the UTF-8 bytes, in time that depends only on the length.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace ov::PasswordHash
