#include "OVServerKit/Network/ServerIdentity.hpp"

#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/Uuid.hpp"
#include "OVProtocol/TrustPin.hpp"
#include "Support/Files.hpp"

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

using namespace ov;
namespace fs = std::filesystem;

namespace {

const std::string kKeyUnusableLine =
    "⚠️ מפתח ה-TLS הקיים אינו נגיש ל-build הזה — נוצרת זהות שרת "
    "חדשה";

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

Bytes readBytes(const fs::path& path) {
    return toBytes(ov::test::readFile(path));
}

// The file anew, with the given permission bits.
void writeBytes(const fs::path& path, ByteView contents, mode_t mode = 0644) {
    ov::test::writeFile(path, toString(contents));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

X509Ptr parseCertificate(const Bytes& der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_TRUE(cert);
    EXPECT_EQ(p, der.data() + der.size());
    return cert;
}

Bytes x963Of(EVP_PKEY* key) {
    Bytes point(65);
    std::size_t size = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                              point.size(), &size),
              1);
    point.resize(size);
    return point;
}

PkeyPtr readPemKey(const fs::path& path) {
    const Bytes pem = readBytes(path);
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string pemOf(EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr, const char* passphrase = nullptr) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    const int written = cipher
                            ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, nullptr, 0, nullptr,
                                                            const_cast<char*>(passphrase))
                            : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(written, 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::tm asTm(const ASN1_TIME* time) {
    std::tm tm{};
    EXPECT_EQ(ASN1_TIME_to_tm(time, &tm), 1);
    return tm;
}

class ServerIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ovidentity-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        dir = root / "station" / "identity";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string tag() const { return toString(readBytes(dir / ServerIdentity::tagFileName)); }
    fs::path keyFile(const std::string& forTag) const { return dir / ServerIdentity::keyFileName(forTag); }

    // The names in the identity directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> expectedNames(const std::string& forTag) const {
        std::vector<std::string> out{ServerIdentity::tagFileName, ServerIdentity::keyFileName(forTag),
                                     ServerIdentity::certificateFileName};
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root;
    fs::path dir;
};

// ---- Encoders
// ------------------------------------------------------------------------------------------------

TEST(ServerIdentityDer, EncodersGiveTheExpectedBytes) {
    struct Case {
        const char* name;
        Bytes got;
        Bytes want;
    };
    const Bytes content300(300, 0xAA);
    const Bytes tagged300 = DER::tagged(0x30, content300);
    const std::vector<Case> cases{
        {"length 0", DER::length(0), {0x00}},
        {"length 127", DER::length(127), {0x7F}},
        {"length 128", DER::length(128), {0x81, 0x80}},
        {"length 255", DER::length(255), {0x81, 0xFF}},
        {"length 256", DER::length(256), {0x82, 0x01, 0x00}},
        {"length 300", DER::length(300), {0x82, 0x01, 0x2C}},
        {"length 65536", DER::length(65536), {0x83, 0x01, 0x00, 0x00}},
        {"tagged header over 300 bytes",
         Bytes(tagged300.begin(), tagged300.begin() + 4),
         {0x30, 0x82, 0x01, 0x2C}},
        {"tagged keeps the content", Bytes(tagged300.begin() + 4, tagged300.end()), content300},
        {"integer with the top bit set", DER::integer(Bytes{0x80}), {0x02, 0x02, 0x00, 0x80}},
        {"integer empty", DER::integer(Bytes{}), {0x02, 0x00}},
        {"integer leading zero kept", DER::integer(Bytes{0x00, 0x01}), {0x02, 0x02, 0x00, 0x01}},
        {"integer plain", DER::integer(Bytes{0x7F, 0xFF}), {0x02, 0x02, 0x7F, 0xFF}},
        {"bit string", DER::bitString(Bytes{0xDE, 0xAD}), {0x03, 0x03, 0x00, 0xDE, 0xAD}},
        {"ecdsa-with-SHA256",
         DER::objectIdentifier({1, 2, 840, 10045, 4, 3, 2}),
         {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}},
        {"commonName", DER::objectIdentifier({2, 5, 4, 3}), {0x06, 0x03, 0x55, 0x04, 0x03}},
        {"arc of 2^21 takes four groups",
         DER::objectIdentifier({1, 3, 2097152}),
         {0x06, 0x05, 0x2B, 0x81, 0x80, 0x80, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;

    EXPECT_THROW(DER::objectIdentifier({1}), std::invalid_argument);
    EXPECT_THROW(DER::objectIdentifier({7, 0}), std::invalid_argument);
}

// A zero first byte would need a padding byte that strict readers refuse (one certificate in 256 would not
// load); a set top bit would make the serial negative. Enough draws that either fault shows.
TEST(ServerIdentityDer, SerialsAreEightPositiveBytesThatStrictReadersAccept) {
    for (int i = 0; i < 4096; ++i) {
        const auto serial = ServerIdentity::drawSerial();
        ASSERT_GE(serial[0], 0x01);
        ASSERT_LE(serial[0], 0x7F);
        const Bytes encoded = DER::integer(serial);
        ASSERT_EQ(encoded.size(), 10u);
        ASSERT_EQ(encoded[0], 0x02);
        ASSERT_EQ(encoded[1], 0x08);
        const unsigned char* p = encoded.data();
        ASN1_INTEGER* parsed = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(encoded.size()));
        ASSERT_NE(parsed, nullptr);
        ASN1_INTEGER_free(parsed);
    }
}

// ---- First start
// --------------------------------------------------------------------------------------------

TEST_F(ServerIdentityTest, FirstStartMakesTagKeyAndACertificateOpenSslReads) {
    const ServerIdentity identity(dir);

    EXPECT_EQ(modeOf(dir), 0700u);
    const std::string storedTag = tag();
    ASSERT_EQ(storedTag.size(), ServerIdentity::tagPrefix.size() + 36);
    EXPECT_TRUE(storedTag.starts_with(ServerIdentity::tagPrefix));
    const auto uuid = Uuid::parse(storedTag.substr(ServerIdentity::tagPrefix.size()));
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->string(), storedTag.substr(ServerIdentity::tagPrefix.size())); // upper case
    EXPECT_EQ(names(), expectedNames(storedTag));
    EXPECT_EQ(readBytes(dir / ServerIdentity::certificateFileName), identity.certificateDer());

    const Bytes& x963 = identity.publicKeyX963();
    ASSERT_EQ(x963.size(), 65u);
    EXPECT_EQ(x963[0], 0x04);
    EXPECT_EQ(identity.spkiPinBase64().size(), 44u);
    EXPECT_EQ(identity.spkiPinBase64(), TrustPin::pin(x963));
    EXPECT_EQ(TrustPin::pinFromCertificate(identity.certificateDer()), identity.spkiPinBase64());

    // The key file: private, PKCS#8, and the key the pin is made of.
    EXPECT_EQ(modeOf(keyFile(storedTag)), 0600u);
    EXPECT_TRUE(toString(readBytes(keyFile(storedTag))).starts_with("-----BEGIN PRIVATE KEY-----\n"));
    const PkeyPtr stored = readPemKey(keyFile(storedTag));
    ASSERT_TRUE(stored);
    EXPECT_EQ(x963Of(stored.get()), x963);

    const X509Ptr cert = parseCertificate(identity.certificateDer());
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_1);
    EXPECT_EQ(X509_get_ext_count(cert.get()), 0);
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);

    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    ASSERT_EQ(ASN1_STRING_length(serial), 8);
    EXPECT_LT(ASN1_STRING_get0_data(serial)[0], 0x80);

    for (const X509_NAME* name : {X509_get_issuer_name(cert.get()), X509_get_subject_name(cert.get())}) {
        ASSERT_EQ(X509_NAME_entry_count(name), 1);
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, 0);
        EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        EXPECT_EQ(ASN1_STRING_type(value), V_ASN1_UTF8STRING);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                              static_cast<std::size_t>(ASN1_STRING_length(value))),
                  "Tessavane Orvanta");
    }

    const ASN1_TIME* notBefore = X509_get0_notBefore(cert.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
    EXPECT_EQ(ASN1_STRING_type(notBefore), V_ASN1_UTCTIME);
    EXPECT_EQ(ASN1_STRING_type(notAfter), V_ASN1_UTCTIME);
    const std::tm from = asTm(notBefore);
    const std::tm until = asTm(notAfter);
    EXPECT_EQ(std::vector<int>(
                  {from.tm_year + 1900, from.tm_mon, from.tm_mday, from.tm_hour, from.tm_min, from.tm_sec}),
              std::vector<int>({2026, 0, 1, 0, 0, 0}));
    EXPECT_EQ(std::vector<int>({until.tm_year + 1900, until.tm_mon, until.tm_mday, until.tm_hour,
                                until.tm_min, until.tm_sec}),
              std::vector<int>({2046, 0, 1, 0, 0, 0}));

    EXPECT_EQ(x963Of(X509_get0_pubkey(cert.get())), x963);
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);
}

// Everything but the serial and the signature is fixed, byte for byte.
TEST_F(ServerIdentityTest, CertificateBytesFollowTheFixedLayout) {
    const ServerIdentity identity(dir);
    const Bytes& cert = identity.certificateDer();
    ASSERT_GT(cert.size(), 4u + 208u + 12u);

    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const Bytes serial(cert.begin() + 9, cert.begin() + 17);
    const Bytes algorithm{0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
    Bytes name{0x30, 0x1C, 0x31, 0x1A, 0x30, 0x18, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x11};
    const Bytes commonName = text("Tessavane Orvanta");
    name.insert(name.end(), commonName.begin(), commonName.end());
    Bytes validity{0x30, 0x1E, 0x17, 0x0D};
    for (const Bytes& part : {text("260101000000Z"), Bytes{0x17, 0x0D}, text("460101000000Z")})
        validity.insert(validity.end(), part.begin(), part.end());

    Bytes tbs{0x30, 0x81, 0xCD, 0x02, 0x08};
    for (const Bytes& part :
         {serial, algorithm, name, validity, name,
          Bytes(TrustPin::p256SPKIHeader.begin(), TrustPin::p256SPKIHeader.end()), identity.publicKeyX963()})
        tbs.insert(tbs.end(), part.begin(), part.end());
    ASSERT_EQ(tbs.size(), 208u);

    EXPECT_EQ(Bytes(cert.begin(), cert.begin() + 4),
              (Bytes{0x30, 0x82, static_cast<std::uint8_t>((cert.size() - 4) >> 8),
                     static_cast<std::uint8_t>((cert.size() - 4) & 0xFF)}));
    EXPECT_EQ(Bytes(cert.begin() + 4, cert.begin() + 212), tbs);
    EXPECT_EQ(Bytes(cert.begin() + 212, cert.begin() + 224), algorithm);

    // BIT STRING, no unused bits, around a DER ECDSA signature (a SEQUENCE) that fills the rest.
    const std::size_t signatureSize = cert.size() - 224 - 3;
    EXPECT_EQ(Bytes(cert.begin() + 224, cert.begin() + 227),
              (Bytes{0x03, static_cast<std::uint8_t>(signatureSize + 1), 0x00}));
    EXPECT_EQ(cert[227], 0x30);
    EXPECT_EQ(cert[228], signatureSize - 2);
}

// ---- Restarts
// -----------------------------------------------------------------------------------------------

TEST_F(ServerIdentityTest, RestartKeepsTagKeyPinAndCertificateUntouched) {
    Bytes certificate;
    Bytes x963;
    std::string pin;
    {
        const ServerIdentity first(dir);
        certificate = first.certificateDer();
        x963 = first.publicKeyX963();
        pin = first.spkiPinBase64();
    }
    const std::string storedTag = tag();
    const ino_t tagInode = inodeOf(dir / ServerIdentity::tagFileName);
    const ino_t certificateInode = inodeOf(dir / ServerIdentity::certificateFileName);
    const Bytes keyBytes = readBytes(keyFile(storedTag));

    const ServerIdentity second(dir);
    EXPECT_EQ(second.certificateDer(), certificate);
    EXPECT_EQ(second.publicKeyX963(), x963);
    EXPECT_EQ(second.spkiPinBase64(), pin);
    EXPECT_EQ(tag(), storedTag);
    EXPECT_EQ(readBytes(keyFile(storedTag)), keyBytes);
    // Neither file was written again.
    EXPECT_EQ(inodeOf(dir / ServerIdentity::tagFileName), tagInode);
    EXPECT_EQ(inodeOf(dir / ServerIdentity::certificateFileName), certificateInode);
    EXPECT_EQ(names(), expectedNames(storedTag));
}

// A certificate file that is not exactly a certificate for our key gets a fresh certificate; the key and
// with it the pin stay, so paired devices notice nothing.
TEST_F(ServerIdentityTest, CertificateThatIsNotOursIsReplacedAndTheKeyStays) {
    Bytes foreign;
    {
        const ServerIdentity other(root / "other");
        foreign = other.certificateDer();
    }
    struct Case {
        const char* name;
        std::function<Bytes(const Bytes&)> damage;
    };
    const std::vector<Case> cases{
        {"garbage", [](const Bytes&) { return toBytes("not a certificate"); }},
        {"empty", [](const Bytes&) { return Bytes{}; }},
        {"truncated", [](const Bytes& c) { return Bytes(c.begin(), c.end() - 10); }},
        {"a byte after it",
         [](const Bytes& c) {
             Bytes out = c;
             out.push_back(0x00);
             return out;
         }},
        {"another station's certificate", [&](const Bytes&) { return foreign; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        Bytes original;
        std::string pin;
        {
            const ServerIdentity first(dir);
            original = first.certificateDer();
            pin = first.spkiPinBase64();
        }
        const std::string storedTag = tag();
        const Bytes damaged = c.damage(original);
        writeBytes(dir / ServerIdentity::certificateFileName, damaged);

        const ServerIdentity second(dir);
        EXPECT_EQ(second.spkiPinBase64(), pin);
        EXPECT_EQ(tag(), storedTag);
        EXPECT_NE(second.certificateDer(), original); // a new serial at least
        EXPECT_EQ(readBytes(dir / ServerIdentity::certificateFileName), second.certificateDer());
        EXPECT_TRUE(parseCertificate(second.certificateDer()));
        EXPECT_EQ(TrustPin::pinFromCertificate(second.certificateDer()), pin);
        EXPECT_EQ(names(), expectedNames(storedTag));
    }
}

// A key file that is there but cannot be used is left as it is; a new identity comes under a new tag, and
// the operator is told loudly, because every paired device loses trust in the station.
TEST_F(ServerIdentityTest, UnusableKeyFileMakesANewIdentityAndIsKept) {
    const PkeyPtr p384(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
    ASSERT_TRUE(p384);
    struct Case {
        const char* name;
        std::function<void(const fs::path& keyPath)> damage;
    };
    const std::vector<Case> cases{
        {"not a key",
         [](const fs::path& key) {
             writeBytes(key, toBytes("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"), 0600);
         }},
        {"readable by the group", [](const fs::path& key) { ASSERT_EQ(::chmod(key.c_str(), 0640), 0); }},
        {"readable by all", [](const fs::path& key) { ASSERT_EQ(::chmod(key.c_str(), 0644), 0); }},
        {"another curve", [&](const fs::path& key) { writeBytes(key, toBytes(pemOf(p384.get())), 0600); }},
        {"encrypted with a passphrase",
         [](const fs::path& key) {
             const PkeyPtr original = readPemKey(key);
             writeBytes(key, toBytes(pemOf(original.get(), EVP_aes_256_cbc(), "secret")), 0600);
         }},
        {"a symbolic link to a good key",
         [this](const fs::path& key) {
             fs::rename(key, root / "elsewhere.pem");
             fs::create_symlink(root / "elsewhere.pem", key);
         }},
        {"a directory",
         [](const fs::path& key) {
             fs::remove(key);
             fs::create_directory(key);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::remove(root / "elsewhere.pem");
        std::string pin;
        {
            const ServerIdentity first(dir);
            pin = first.spkiPinBase64();
        }
        const std::string oldTag = tag();
        const fs::path oldKey = keyFile(oldTag);
        c.damage(oldKey);
        const auto oldStatus = fs::symlink_status(oldKey);
        const Bytes oldBytes = fs::is_regular_file(oldStatus) ? readBytes(oldKey) : Bytes{};

        ::testing::internal::CaptureStderr();
        const ServerIdentity second(dir);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(kKeyUnusableLine + "\n"), std::string::npos) << said;

        const std::string newTag = tag();
        EXPECT_NE(newTag, oldTag);
        EXPECT_TRUE(newTag.starts_with(ServerIdentity::tagPrefix));
        EXPECT_NE(second.spkiPinBase64(), pin);
        EXPECT_EQ(modeOf(keyFile(newTag)), 0600u);
        EXPECT_EQ(TrustPin::pinFromCertificate(readBytes(dir / ServerIdentity::certificateFileName)),
                  second.spkiPinBase64());

        // The old key file is exactly as it was.
        EXPECT_EQ(fs::symlink_status(oldKey).type(), oldStatus.type());
        if (fs::is_regular_file(oldStatus)) {
            EXPECT_EQ(readBytes(oldKey), oldBytes);
        }

        // And the new identity is the one a further start finds.
        const ServerIdentity third(dir);
        EXPECT_EQ(third.spkiPinBase64(), second.spkiPinBase64());
        EXPECT_EQ(third.certificateDer(), second.certificateDer());
    }
}

// ---- The tag
// ------------------------------------------------------------------------------------------------

// The tag comes from a file and is used verbatim; it names the key only through its hash, so no tag text
// reaches a path. An empty or non-UTF-8 tag file gets a new tag.
TEST_F(ServerIdentityTest, TagIsUsedVerbatimAndNeverBecomesAPath) {
    struct Case {
        const char* name;
        std::string contents;
        bool kept;
    };
    const std::vector<Case> cases{
        {"parent directories", "../../escape", true},
        {"trailing line break", "custom-tag\n", true},
        {"absolute path and a line break", "/tmp/x\n../y", true},
        {"empty", "", false},
        {"not UTF-8", "\xFF\xFE tag", false},
    };
    // "server-key-", 64 lower-case hex digits, ".pem": nothing of the tag's own text.
    const auto isKeyName = [](const std::string& name) {
        if (name.size() != 11 + 64 + 4 || !name.starts_with("server-key-") || !name.ends_with(".pem"))
            return false;
        return name.substr(11, 64).find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "station");
        fs::create_directories(dir);
        writeBytes(dir / ServerIdentity::tagFileName, toBytes(c.contents));
        const ino_t tagInode = inodeOf(dir / ServerIdentity::tagFileName);

        const ServerIdentity identity(dir);
        const std::string storedTag = tag();
        if (c.kept) {
            EXPECT_EQ(storedTag, c.contents);
            EXPECT_EQ(inodeOf(dir / ServerIdentity::tagFileName), tagInode);
        } else {
            EXPECT_TRUE(storedTag.starts_with(ServerIdentity::tagPrefix));
        }
        EXPECT_TRUE(isKeyName(ServerIdentity::keyFileName(storedTag)))
            << ServerIdentity::keyFileName(storedTag);
        EXPECT_EQ(names(), expectedNames(storedTag));
        // Nothing was made outside the identity directory.
        std::vector<fs::path> everything;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            everything.push_back(entry.path());
        std::vector<fs::path> expected{root / "station", dir};
        for (const auto& name : expectedNames(storedTag))
            expected.push_back(dir / name);
        std::sort(everything.begin(), everything.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(everything, expected);
    }
    EXPECT_NE(ServerIdentity::keyFileName("custom-tag"), ServerIdentity::keyFileName("custom-tag\n"));
}

// ---- Files
// --------------------------------------------------------------------------------------------------

// The key file is never wider than 0600, whatever the umask, and no temporary file is left behind.
TEST_F(ServerIdentityTest, FilesGetTheirModesWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        fs::remove_all(root / "station");
        const mode_t previous = ::umask(mask);
        std::string storedTag;
        try {
            const ServerIdentity identity(dir);
        } catch (...) {
            ::umask(previous);
            throw;
        }
        ::umask(previous);
        storedTag = tag();
        EXPECT_EQ(modeOf(dir), 0700u);
        EXPECT_EQ(modeOf(keyFile(storedTag)), 0600u);
        EXPECT_EQ(modeOf(dir / ServerIdentity::tagFileName), 0644u);
        EXPECT_EQ(modeOf(dir / ServerIdentity::certificateFileName), 0644u);
        EXPECT_EQ(names(), expectedNames(storedTag));
    }
}

// File-system failures reach the caller; there is no half-made identity.
TEST_F(ServerIdentityTest, WriteFailuresThrow) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases{
        {"the directory is a file",
         [this] {
             fs::create_directories(dir.parent_path());
             writeBytes(dir, toBytes("x"));
         }},
        {"a directory holds the tag file's place",
         [this] { fs::create_directories(dir / ServerIdentity::tagFileName / "x"); }},
        {"a directory holds the certificate file's place",
         [this] { fs::create_directories(dir / ServerIdentity::certificateFileName / "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "station");
        c.prepare();
        EXPECT_THROW(ServerIdentity{dir}, fs::filesystem_error);
    }
}

// The key cannot be stored: the identity fails with keyCreateFailed and its reason. Permissions do not stop
// root, so this runs only for other users.
TEST_F(ServerIdentityTest, KeyThatCannotBeStoredFailsTheStart) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    fs::create_directories(dir);
    writeBytes(dir / ServerIdentity::tagFileName, toBytes("tag-without-a-key"));
    ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
    try {
        const ServerIdentity identity(dir);
        ADD_FAILURE() << "made an identity without storing its key";
    } catch (const IdentityError& e) {
        EXPECT_EQ(e.kind(), IdentityError::Case::keyCreateFailed);
        EXPECT_NE(e.message().find("Permission denied"), std::string::npos) << e.message();
    }
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(names(), std::vector<std::string>{ServerIdentity::tagFileName});
}

// ---- TLS
// ----------------------------------------------------------------------------------------------------

// The material loads into a real TLS context, and a TLS 1.3 client completing a handshake against it sees
// the certificate whose pin the station advertises. Repeated calls give the same material.
TEST_F(ServerIdentityTest, TlsMaterialServesATlsHandshake) {
    const ServerIdentity identity(dir);
    const TlsMaterial material = identity.tlsMaterial();
    const TlsMaterial again = identity.tlsMaterial();
    EXPECT_EQ(again.certificateDer, material.certificateDer);
    EXPECT_EQ(again.privateKeyDer, material.privateKeyDer);
    EXPECT_EQ(material.certificateDer, identity.certificateDer());
    EXPECT_EQ(material.spkiPinBase64, identity.spkiPinBase64());

    // PKCS#8, not the bare EC form.
    const unsigned char* p = material.privateKeyDer.data();
    PKCS8_PRIV_KEY_INFO* info =
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(material.privateKeyDer.size()));
    ASSERT_NE(info, nullptr);
    PKCS8_PRIV_KEY_INFO_free(info);

    const SslCtxPtr serverContext(SSL_CTX_new(TLS_server_method()));
    ASSERT_TRUE(serverContext);
    ASSERT_EQ(SSL_CTX_use_certificate_ASN1(serverContext.get(),
                                           static_cast<int>(material.certificateDer.size()),
                                           material.certificateDer.data()),
              1);
    p = material.privateKeyDer.data();
    const PkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(material.privateKeyDer.size())));
    ASSERT_TRUE(key);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(serverContext.get(), key.get()), 1);
    ASSERT_EQ(SSL_CTX_check_private_key(serverContext.get()), 1);

    const SslCtxPtr clientContext(SSL_CTX_new(TLS_client_method()));
    ASSERT_TRUE(clientContext);
    SSL_CTX_set_min_proto_version(clientContext.get(), TLS1_3_VERSION);
    SSL_CTX_set_verify(clientContext.get(), SSL_VERIFY_NONE, nullptr); // devices check the pin instead
    const SslPtr server(SSL_new(serverContext.get()));
    const SslPtr client(SSL_new(clientContext.get()));
    BIO* serverSide = nullptr;
    BIO* clientSide = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&serverSide, 0, &clientSide, 0), 1);
    SSL_set_bio(server.get(), serverSide, serverSide);
    SSL_set_bio(client.get(), clientSide, clientSide);
    SSL_set_accept_state(server.get());
    SSL_set_connect_state(client.get());
    bool done = false;
    for (int round = 0; round < 20 && !done; ++round) {
        const int clientResult = SSL_do_handshake(client.get());
        const int serverResult = SSL_do_handshake(server.get());
        done = clientResult == 1 && serverResult == 1;
        for (const auto& [ssl, result] :
             {std::pair{client.get(), clientResult}, {server.get(), serverResult}}) {
            if (result == 1) continue;
            const int error = SSL_get_error(ssl, result);
            ASSERT_TRUE(error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                << "handshake failed: " << ERR_error_string(ERR_get_error(), nullptr);
        }
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(SSL_version(client.get()), TLS1_3_VERSION);

    const X509Ptr presented(SSL_get1_peer_certificate(client.get()));
    ASSERT_TRUE(presented);
    unsigned char* der = nullptr;
    const int size = i2d_X509(presented.get(), &der);
    ASSERT_GT(size, 0);
    const Bytes presentedDer(der, der + size);
    OPENSSL_free(der);
    EXPECT_EQ(presentedDer, identity.certificateDer());
    EXPECT_EQ(TrustPin::pinFromCertificate(presentedDer), identity.spkiPinBase64());
}

} // namespace
