#include "OVServerKit/Support/TestTlsMaterial.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ov::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + ERR_error_string(ERR_get_error(), nullptr));
}

template <class T, class F>
std::vector<std::uint8_t> der(T* object, F encode) {
    // OpenSSL's i2d functions return the length when given no output; the second call writes there
    // and advances the pointer, so it gets the copy `p`.
    const int size = encode(object, nullptr);
    if (size <= 0) fail("DER encoding");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    unsigned char* p = out.data();
    encode(object, &p);
    return out;
}

} // namespace

TlsMaterial makeTestTlsMaterial() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) fail("EVP_EC_gen");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // The field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Starts a minute in the past, so a slightly slower clock still finds it valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    if (!ext) fail("X509V3_EXT_conf_nid");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
    // Signed last, because the signature covers the fields and the extension set above.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) fail("X509_sign");

    TlsMaterial material;
    material.certificateDer = der(cert.get(), [](X509* c, unsigned char** p) { return i2d_X509(c, p); });
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key.get()),
                                                                                   PKCS8_PRIV_KEY_INFO_free);
    if (!info) fail("EVP_PKEY2PKCS8");
    material.privateKeyDer = der(
        info.get(), [](PKCS8_PRIV_KEY_INFO* i, unsigned char** p) { return i2d_PKCS8_PRIV_KEY_INFO(i, p); });

    const auto spki = der(key.get(), [](EVP_PKEY* k, unsigned char** p) { return i2d_PUBKEY(k, p); });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (!EVP_Digest(spki.data(), spki.size(), digest, &digestSize, EVP_sha256(), nullptr)) fail("EVP_Digest");
    // Base64 gives 4 characters per started group of 3 bytes: 32 digest bytes make 4 * 11 = 44.
    // EVP_EncodeBlock also writes a terminating zero, which lands on the string's own terminator.
    std::string pin(4 * ((digestSize + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(pin.data()), digest, int(digestSize));
    material.spkiPinBase64 = pin;
    return material;
}

} // namespace ov::test
