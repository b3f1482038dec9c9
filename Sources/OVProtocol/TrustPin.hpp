#pragma once

// The key pin: base64 of SHA-256 over the DER SubjectPublicKeyInfo of the station's P-256 key. Clients accept
// the station's self-signed certificate exactly when its key gives the pin they were handed.

#include "OVFoundation/Bytes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ov::TrustPin {

// What a P-256 SubjectPublicKeyInfo holds in front of its 65-byte uncompressed point: the outer SEQUENCE,
// the algorithm identifier (id-ecPublicKey, prime256v1) and the BIT STRING header with no unused bits.
inline constexpr std::array<std::uint8_t, 26> p256SPKIHeader{
    0x30, 0x59,                                                 // SEQUENCE, 89 bytes
    0x30, 0x13,                                                 // SEQUENCE, 19 bytes
    0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,       // 1.2.840.10045.2.1
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, // 1.2.840.10045.3.1.7
    0x03, 0x42, 0x00,                                           // BIT STRING, 66 bytes
};

// The pin of a public key in uncompressed X9.63 form (04 || X || Y); the bytes are hashed as given.
std::string pin(ByteView x963PublicKey);

// The pin of a DER certificate's key; absent when the certificate does not read or its key is not P-256.
std::optional<std::string> pinFromCertificate(ByteView derCertificate);

} // namespace ov::TrustPin
