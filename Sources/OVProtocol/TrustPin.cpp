/*
 * Computes the key pin from a raw public point or from a certificate. The certificate path narrows
 * the key to P-256, brings its point into uncompressed form and then goes through the same hashing
 * as the raw path, so both give one pin for one key.
 */
#include "OVProtocol/TrustPin.hpp"

#include "OVFoundation/Base64.hpp"
#include "OVFoundation/Crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace ov::TrustPin {

std::string pin(ByteView x963PublicKey) {
    Bytes spki;
    // For a 65-byte point this is 26 + 65 = 91 bytes, matching the header's outer length of 89
    // plus its own two bytes.
    spki.reserve(p256SPKIHeader.size() + x963PublicKey.size());
    spki.insert(spki.end(), p256SPKIHeader.begin(), p256SPKIHeader.end());
    spki.insert(spki.end(), x963PublicKey.begin(), x963PublicKey.end());
    auto digest = sha256(spki);
    return base64::encode(digest);
}

std::optional<std::string> pinFromCertificate(ByteView derCertificate) {
    // d2i_X509 advances the pointer it is given, so it gets a local one.
    const unsigned char* p = derCertificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &p, static_cast<long>(derCertificate.size())), X509_free);
    if (!cert) return std::nullopt;
    // Borrowed from the certificate: it must not be freed here and is valid only while `cert`
    // lives.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key || !EVP_PKEY_is_a(key, "EC")) return std::nullopt;
    char curve[32] = {};
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, nullptr) != 1 ||
        std::strcmp(curve, "prime256v1") != 0)
        return std::nullopt;
    // A certificate may carry the point compressed; the pin is always over the uncompressed form. The key
    // belongs to the certificate, so convert on a copy.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> copy(EVP_PKEY_dup(key), EVP_PKEY_free);
    if (!copy || EVP_PKEY_set_utf8_string_param(copy.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                                OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1)
        return std::nullopt;
    std::array<std::uint8_t, 65> point{};
    std::size_t length = 0;
    // The length must be exactly 65, one format byte and two 32-byte coordinates, or the fixed
    // header would not describe it.
    if (EVP_PKEY_get_octet_string_param(copy.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                        point.size(), &length) != 1 ||
        length != point.size())
        return std::nullopt;
    return pin(point);
}

} // namespace ov::TrustPin
