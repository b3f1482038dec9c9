#pragma once

// A fresh server identity for tests: a P-256 key, a self-signed certificate for 127.0.0.1 and the key pin,
// made with OpenSSL, in the form the control server takes.

#include "OVServerKit/Network/TlsMaterial.hpp"

namespace ov::test {

// The pin is computed here from the public key itself (SHA-256 of its DER SubjectPublicKeyInfo, base64),
// independently of the code under test.
TlsMaterial makeTestTlsMaterial();

} // namespace ov::test
