#pragma once

// What a TLS server needs of the station's identity: its certificate and private key as DER, and the key
// pin that devices check. The identity produces it; the control server turns it into a TLS context.

#include <cstdint>
#include <string>
#include <vector>

namespace ov {

struct TlsMaterial {
    std::vector<std::uint8_t> certificateDer; // X.509, DER
    std::vector<std::uint8_t> privateKeyDer;  // PKCS#8, DER; a secret: never logged or written elsewhere
    std::string spkiPinBase64;                // the key pin (base64 of SHA-256 of the DER public key)
};

} // namespace ov
