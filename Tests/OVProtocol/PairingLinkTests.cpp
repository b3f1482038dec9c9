#include "OVProtocol/PairingLink.hpp"
#include "OVProtocol/TrustPin.hpp"

#include "OVFoundation/Base64.hpp"
#include "OVFoundation/Crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <random>

using namespace ov;
using std::nullopt;

namespace {

PairingLink link(std::string host, std::uint16_t port, std::optional<std::string> pin = nullopt,
                 std::optional<std::string> code = nullopt, std::optional<std::string> name = nullopt) {
    return {std::move(host), port, std::move(pin), std::move(code), std::move(name)};
}

std::string query(std::string_view items) {
    return "orvanta2://join?" + std::string(items);
}

} // namespace

TEST(PairingLink, BuildsItemsInOrderAndEscapesOnlyWhatWouldBreak) {
    struct Case {
        PairingLink link;
        const char* url;
    };
    const std::vector<Case> cases{
        {link("192.168.1.20", 47800), "orvanta2://join?host=192.168.1.20&port=47800"},
        {link("10.0.0.5", 1, "q+/w9Z==", "042917", "Main Stage"),
         "orvanta2://join?host=10.0.0.5&port=1&pin=q+/w9Z==&code=042917&name=Main%20Stage"},
        {link("10.0.0.5", 65535, nullopt, nullopt, "Rock & Roll = Live"),
         "orvanta2://join?host=10.0.0.5&port=65535&name=Rock%20%26%20Roll%20=%20Live"},
        {link("h", 80, "", "", ""), "orvanta2://join?host=h&port=80&pin=&code=&name="},
        {link("h", 80, nullopt, "7"), "orvanta2://join?host=h&port=80&code=7"},
        {link("h", 80, nullopt, nullopt, "הופעה"),
         "orvanta2://join?host=h&port=80&name=%D7%94%D7%95%D7%A4%D7%A2%D7%94"},
        {link("h", 80, nullopt, nullopt, "50%#1;a?b"), "orvanta2://join?host=h&port=80&name=50%25%231%3Ba?b"},
        // A value ending in a literal "?" must not swallow the separator of the next item.
        {link("h?", 80, "p?", "c?", "n?"), "orvanta2://join?host=h?&port=80&pin=p?&code=c?&name=n?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.link.url(), c.url);
}

TEST(PairingLink, EveryLinkReadsBackExactly) {
    std::vector<PairingLink> links{
        link("192.168.1.20", 47800, "XNJS+wzokyQ2+vjM0QQJgbie5K1rn+niorfnGqyyfNM=", "123456",
             "ערב גאלה – אולם ב׳"),
        link("10.0.0.1", 1, "", "", ""),
        link("10.0.0.1", 65535),
        link("172.16.0.9", 48800, "a=b=c", "=", "Tom & Jerry = ❤️ 100% #1; x+y ?/ a=b&c=d"),
        link("host with space & =", 2, nullopt, "code\nline", "tab\tline"),
        link("h", 3, "+/+/==", nullopt, "%41 %zz %"),
    };
    links.back().showName->push_back('\0');
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
        Bytes raw(32);
        for (auto& b : raw)
            b = static_cast<std::uint8_t>(rng());
        links.push_back(link("10.1.2.3", static_cast<std::uint16_t>(1 + rng() % 65535), base64::encode(raw),
                             std::to_string(rng() % 1000000)));
    }
    for (const auto& l : links) {
        auto url = l.url();
        ASSERT_TRUE(url);
        EXPECT_EQ(PairingLink::fromUrl(*url), l) << *url;
    }
}

TEST(PairingLink, ReadsItemsByTheLastValueAndIgnoresTheRest) {
    struct Case {
        std::string url;
        PairingLink expected;
    };
    const std::vector<Case> cases{
        {query("host=h&port=+80"), link("h", 80)},
        {query("host=h&port=0080"), link("h", 80)},
        {query("host=h&port=%2B80"), link("h", 80)},
        {query("host=h&port=00000000000000000000001"), link("h", 1)},
        {query("host=h&port=1&pin=A&pin=B"), link("h", 1, "B")},
        {query("host=h&port=1&pin=A&pin"), link("h", 1)},
        {query("host=h&port=1&pin="), link("h", 1, "")},
        {query("pin&host=x&port=9&host=h&port=1"), link("h", 1)},
        {query("host=h&port=1&name=a+b&code=%2B1"), link("h", 1, nullopt, "+1", "a+b")},
        {query("host=h&port=1&name=x=y==&pin=ab/c+="), link("h", 1, "ab/c+=", nullopt, "x=y==")},
        {query("na%6De=%d7%90&host=h&port=1"), link("h", 1, nullopt, nullopt, "א")},
        {query("foo=bar&&x&host=h&=z&port=1&Host=other"), link("h", 1)},
        {"orvanta2://user:pw@join:99/some/path?host=h&port=1#frag?/x", link("h", 1)},
        {"orvanta2://join/?host=h&port=1#", link("h", 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PairingLink::fromUrl(c.url), c.expected) << c.url;
}

TEST(PairingLink, RefusesOtherLinksAndTextThatIsNoUrl) {
    const std::vector<std::string> refused{
        // scheme and host, compared exactly
        "https://join?host=h&port=1",
        "ORVANTA2://join?host=h&port=1",
        "orvanta://join?host=h&port=1",
        "orvanta2://JOIN?host=h&port=1",
        "orvanta2://joins?host=h&port=1",
        "orvanta2://?host=h&port=1",
        "orvanta2:join?host=h&port=1",
        "orvanta2:///join?host=h&port=1",
        "orvanta2://j%6Fin?host=h&port=1",
        // host and port items
        query("port=1"),
        query("host=&port=1"),
        query("host=h&port=1&host"),
        query("host=h"),
        query("host=h&port="),
        query("host=h&port=1&port"),
        "orvanta2://join",
        // not a URL
        "",
        "join?host=h&port=1",
        "://join?host=h&port=1",
        "2orvanta://join?host=h&port=1",
        query("host=a b&port=1"),
        query("host=h&port=1&name=%zz"),
        query("host=h&port=1&name=%4"),
        query("host=h&port=1&name=50%"),
        query("host=h&port=1&name=שלום"),
        query("host=h&port=1&name=a\"b"),
        query("host=h&port=1#a#b"),
        "orvanta2://join:8x?host=h&port=1",
        "orvanta2://jo[in?host=h&port=1",
        // text that is not UTF-8
        query("host=h&port=1&name=%FF"),
        query("host=%C3&port=1"),
    };
    for (const auto& url : refused)
        EXPECT_FALSE(PairingLink::fromUrl(url)) << url;
}

TEST(PairingLink, PortMustBeDecimalFrom1To65535) {
    for (const char* port : {"0", "00", "+0", "65536", "99999999999999999999", "80a", "-1", "-80", "%2080",
                             "80%20", "+", "++80", "+-80", "0x50", "8%200", "８０", "%EF%BC%98"})
        EXPECT_FALSE(PairingLink::fromUrl(query("host=h&port=") + port)) << port;
    for (std::pair<const char*, int> ok :
         {std::pair{"1", 1}, {"65535", 65535}, {"+65535", 65535}, {"047800", 47800}})
        EXPECT_EQ(PairingLink::fromUrl(query("host=h&port=") + ok.first), link("h", ok.second)) << ok.first;
}

TEST(PairingLink, TextThatIsNotUtf8MakesNoLink) {
    EXPECT_FALSE(link("h", 1, nullopt, nullopt, std::string("\xD7", 1)).url());
    EXPECT_FALSE(link(std::string("\xFF"), 1).url());
}

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PkeyPtr generateKey(const char* curve) {
    return {EVP_EC_gen(curve), EVP_PKEY_free};
}

Bytes uncompressedPoint(EVP_PKEY* key) {
    Bytes point(65);
    std::size_t length = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                              point.size(), &length),
              1);
    point.resize(length);
    return point;
}

Bytes derPublicKey(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int length = i2d_PUBKEY(key, &der);
    Bytes out(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return out;
}

Bytes selfSignedCertificate(EVP_PKEY* key) {
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("station"),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    EXPECT_GT(X509_sign(cert.get(), key, EVP_sha256()), 0);
    unsigned char* der = nullptr;
    int length = i2d_X509(cert.get(), &der);
    Bytes out(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return out;
}

} // namespace

// OpenSSL's own SubjectPublicKeyInfo for a P-256 key must be the fixed header plus the point; the pin is
// its SHA-256.
TEST(TrustPin, MatchesTheDigestOfOpenSslsSubjectPublicKeyInfo) {
    for (int i = 0; i < 3; ++i) {
        auto key = generateKey("P-256");
        ASSERT_TRUE(key);
        auto point = uncompressedPoint(key.get());
        ASSERT_EQ(point.size(), 65u);
        ASSERT_EQ(point[0], 0x04);
        auto spki = derPublicKey(key.get());
        Bytes expected(TrustPin::p256SPKIHeader.begin(), TrustPin::p256SPKIHeader.end());
        expected.insert(expected.end(), point.begin(), point.end());
        EXPECT_EQ(spki, expected);

        auto pin = TrustPin::pin(point);
        EXPECT_EQ(pin, base64::encode(sha256(spki)));
        EXPECT_EQ(pin.size(), 44u);
        EXPECT_TRUE(pin.ends_with("=") && !pin.ends_with("=="));
    }
}

TEST(TrustPin, KnownPinOfTheCurveGenerator) {
    auto g = *base64::decode(
        "BGsX0fLhLEJH+Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT+NC4v4af5uO5+tKfA+eFivOM1drMV7Oy7ZAaDe/UfU=");
    EXPECT_EQ(TrustPin::pin(g), "XNJS+wzokyQ2+vjM0QQJgbie5K1rn+niorfnGqyyfNM=");
    // The input is hashed as given, whatever its length.
    EXPECT_EQ(TrustPin::pin({}), "nP9RztsIx5tags8cq0r4UMnKT5yQMwM5007HsW5Qrn0=");
}

TEST(TrustPin, CertificateGivesThePinOfItsKey) {
    auto key = generateKey("P-256");
    ASSERT_TRUE(key);
    auto expected = TrustPin::pin(uncompressedPoint(key.get()));
    EXPECT_EQ(TrustPin::pinFromCertificate(selfSignedCertificate(key.get())), expected);

    // The same key carried compressed in the certificate still pins over its uncompressed point.
    ASSERT_EQ(EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                             OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED),
              1);
    auto compressed = selfSignedCertificate(key.get());
    ASSERT_LT(compressed.size(), selfSignedCertificate(generateKey("P-256").get()).size());
    EXPECT_EQ(TrustPin::pinFromCertificate(compressed), expected);

    auto p384 = generateKey("P-384");
    ASSERT_TRUE(p384);
    EXPECT_FALSE(TrustPin::pinFromCertificate(selfSignedCertificate(p384.get())));
    auto garbage = selfSignedCertificate(generateKey("P-256").get());
    garbage.resize(garbage.size() / 2);
    EXPECT_FALSE(TrustPin::pinFromCertificate(garbage));
    EXPECT_FALSE(TrustPin::pinFromCertificate({}));
}
