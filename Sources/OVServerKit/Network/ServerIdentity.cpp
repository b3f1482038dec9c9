#include "OVServerKit/Network/ServerIdentity.hpp"

#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/DataDirectory.hpp"
#include "OVFoundation/Log.hpp"
#include "OVFoundation/Text.hpp"
#include "OVFoundation/Uuid.hpp"
#include "OVProtocol/TrustPin.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace ov {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyUnusableLine =
    "⚠️ מפתח ה-TLS הקיים אינו נגיש ל-build הזה — נוצרת זהות שרת "
    "חדשה";
constexpr const char* kSigningFailed = "חתימת התעודה נכשלה";

constexpr std::string_view kProbeText = "orvanta-identity-probe";
constexpr std::string_view kCommonName = "Tessavane Orvanta";
constexpr std::string_view kNotBefore = "260101000000Z";
constexpr std::string_view kNotAfter = "460101000000Z";

// The status the platform gives when no private key pairs with a certificate.
constexpr std::int32_t kNoMatchingKeyStatus = -25300;

// A tag is a few dozen bytes, a certificate a few hundred, a key file about 250: anything far larger is not
// one of ours, and we never read it into memory whole.
constexpr std::size_t kMaxFileSize = 64 * 1024;

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kUtf8String = 0x0C;
constexpr std::uint8_t kUtcTime = 0x17;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct Pkcs8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free>;

// The oldest queued crypto-library error as text, or "unknown"; the queue is left empty.
std::string takeCryptoError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    std::size_t size = 0;
    for (auto part : parts)
        size += part.size();
    out.reserve(size);
    for (auto part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes sequence(std::initializer_list<ByteView> parts) {
    return DER::tagged(kSequence, concat(parts));
}

// ---- Files ------------------------------------------------------------------------------------------------

// A regular file's bytes; nothing when it is missing, not a regular file, unreadable or too large. Opened
// without blocking so that a FIFO in its place cannot hang the start.
std::optional<std::string> readSmallFile(const fs::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string contents;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > kMaxFileSize) return std::nullopt;
    }
    return contents;
}

// The tag as it stands in the file, or nothing when the file cannot be read as UTF-8 text or is empty.
std::optional<std::string> readTag(const fs::path& path) {
    auto text = readSmallFile(path);
    if (!text || text->empty() || !text::isValidUtf8(*text)) return std::nullopt;
    return text;
}

std::string writeNewTag(const fs::path& directory) {
    std::string tag = std::string(ServerIdentity::tagPrefix) + newUuidString();
    writeFileDurably(directory / ServerIdentity::tagFileName, asBytes(tag), 0644);
    return tag;
}

// ---- Keys -------------------------------------------------------------------------------------------------

// A key file may be PEM-encrypted by someone; we never ask a terminal for a passphrase, we refuse.
int refusePassphrase(char*, int, int, void*) {
    return -1;
}

bool isP256(EVP_PKEY* key) {
    if (!EVP_PKEY_is_a(key, "EC")) return false;
    char curve[32] = {};
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, nullptr) ==
               1 &&
           std::strcmp(curve, "prime256v1") == 0;
}

struct StoredKey {
    PkeyPtr key;
    bool absent = false;
    std::string problem; // why a key file that exists cannot be used
};

// The key file as it stands: absent, a usable P-256 key, or the reason it cannot be used. The file must
// be a regular file of ours that nobody else can read; it is opened without following a link and checked on
// the open descriptor, so what is read is what was checked.
StoredKey loadKey(const fs::path& path) {
    const auto problem = [](std::string why) { return StoredKey{nullptr, false, std::move(why)}; };
    PrivateFile file = readPrivateFile(path, {.maxSize = kMaxFileSize, .exactMode = std::nullopt});
    struct Cleanse {
        std::string& text;
        ~Cleanse() { OPENSSL_cleanse(text.data(), text.size()); }
    } cleanse{file.contents};
    const auto because = [&](const char* what) {
        return problem(std::string(what) + ": " + std::strerror(file.error));
    };
    switch (file.status) {
    case PrivateFileStatus::ok:
        break;
    case PrivateFileStatus::absent:
        return StoredKey{nullptr, true, {}};
    case PrivateFileStatus::cannotExamine:
        return because("cannot be examined");
    case PrivateFileStatus::symbolicLink:
        return problem("is a symbolic link");
    case PrivateFileStatus::cannotOpen:
        return because("cannot be opened");
    case PrivateFileStatus::notRegularFile:
        return problem("is not a regular file");
    case PrivateFileStatus::otherOwner:
        return problem("belongs to another user");
    case PrivateFileStatus::tooWide: {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", file.mode);
        return problem(std::string("can be read by others (mode ") + mode + ", must be 0600)");
    }
    case PrivateFileStatus::cannotRead:
        return because("cannot be read");
    case PrivateFileStatus::tooLarge:
        return problem("is too large for a key");
    }
    const std::string& pem = file.contents;

    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return problem("cannot be read: " + takeCryptoError());
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    if (!key) {
        ERR_clear_error();
        return problem("does not hold a readable private key");
    }
    if (!isP256(key.get())) return problem("does not hold a P-256 key");
    return StoredKey{std::move(key), false, {}};
}

// A new P-256 key, stored as PKCS#8 PEM in a new file of mode 0600 under the tag's name. An existing file of
// that name is never overwritten: it may hold a key some device still trusts.
PkeyPtr createKey(const fs::path& directory, std::string_view tag) {
    ERR_clear_error();
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) throw IdentityError::keyCreateFailed(takeCryptoError());

    // Secure memory: the encoded key is wiped when the buffer goes.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw IdentityError::keyCreateFailed(takeCryptoError());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || !data) throw IdentityError::keyCreateFailed("unknown");
    try {
        writeFileDurably(
            directory / ServerIdentity::keyFileName(tag),
            ByteView(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)), 0600,
            ExistingFile::keep);
    } catch (const fs::filesystem_error& e) {
        throw IdentityError::keyCreateFailed(e.what());
    }
    return key;
}

// The stored key for the tag, a new one when the tag names none, or no key and the reason when a key file is
// there but cannot be used.
StoredKey loadOrCreateKey(const fs::path& directory, std::string_view tag) {
    StoredKey stored = loadKey(directory / ServerIdentity::keyFileName(tag));
    if (stored.absent) {
        stored.key = createKey(directory, tag);
        stored.absent = false;
        log::control()->info("made a new server key {}; devices paired with an earlier key need the new pin",
                             (directory / ServerIdentity::keyFileName(tag)).string());
    }
    return stored;
}

// An ECDSA signature over SHA-256 of the bytes, DER-encoded; nothing when the key cannot sign.
std::optional<Bytes> signSha256(EVP_PKEY* key, ByteView data) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t size = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, data.data(), data.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    Bytes signature(size);
    if (EVP_DigestSign(ctx.get(), signature.data(), &size, data.data(), data.size()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    signature.resize(size);
    return signature;
}

// Whether the key signs, and its own public half accepts the signature: a key file whose public point does
// not belong to its private scalar would otherwise give certificates nobody can verify.
bool canSign(EVP_PKEY* key) {
    const auto probe = asBytes(kProbeText);
    const auto signature = signSha256(key, probe);
    if (!signature) return false;
    MdCtxPtr ctx(EVP_MD_CTX_new());
    const bool verified =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx.get(), signature->data(), signature->size(), probe.data(), probe.size()) == 1;
    ERR_clear_error();
    return verified;
}

Bytes exportPublicKey(EVP_PKEY* key) {
    Bytes point(65);
    std::size_t size = 0;
    if (EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1 ||
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                        &size) != 1 ||
        size != point.size() || point[0] != 0x04) {
        ERR_clear_error();
        throw IdentityError::keyExportFailed();
    }
    return point;
}

// ---- Certificate ------------------------------------------------------------------------------------------

// Exactly one DER certificate and nothing after it, or nothing.
X509Ptr parseCertificate(ByteView der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!cert || p != der.data() + der.size()) return nullptr;
    return cert;
}

// Dates, serial and signature are not examined: any certificate for our key will do.
bool certificateMatches(ByteView der, ByteView publicKeyX963) {
    if (!parseCertificate(der)) return false;
    const auto pin = TrustPin::pinFromCertificate(der);
    return pin && *pin == TrustPin::pin(publicKeyX963);
}

Bytes makeSelfSignedCertificate(EVP_PKEY* key, ByteView publicKeyX963) {
    const Bytes algorithm = sequence({DER::objectIdentifier({1, 2, 840, 10045, 4, 3, 2})});
    const Bytes name =
        DER::tagged(kSequence, DER::tagged(kSet, sequence({DER::objectIdentifier({2, 5, 4, 3}),
                                                           DER::tagged(kUtf8String, asBytes(kCommonName))})));
    const Bytes validity =
        sequence({DER::tagged(kUtcTime, asBytes(kNotBefore)), DER::tagged(kUtcTime, asBytes(kNotAfter))});
    const auto serial = ServerIdentity::drawSerial();
    const Bytes spki = concat({TrustPin::p256SPKIHeader, publicKeyX963});
    const Bytes tbs = sequence({DER::integer(serial), algorithm, name, validity, name, spki});
    const auto signature = signSha256(key, tbs);
    if (!signature) throw IdentityError::keyCreateFailed(kSigningFailed);
    return sequence({tbs, algorithm, DER::bitString(*signature)});
}

} // namespace

// ---- Errors -----------------------------------------------------------------------------------------------

IdentityError::IdentityError(Case kind, std::string message, std::int32_t status, const std::string& what)
    : std::runtime_error(what), kind_(kind), message_(std::move(message)), status_(status) {}

IdentityError IdentityError::keyCreateFailed(std::string message) {
    std::string what = "the server key could not be created: " + message;
    return IdentityError(Case::keyCreateFailed, std::move(message), 0, what);
}

IdentityError IdentityError::keychainAdd(std::int32_t status) {
    return IdentityError(Case::keychainAdd, {}, status,
                         "the server certificate could not be stored (status " + std::to_string(status) +
                             ")");
}

IdentityError IdentityError::identityNotFound(std::int32_t status) {
    return IdentityError(Case::identityNotFound, {}, status,
                         "no private key belongs to the server certificate (status " +
                             std::to_string(status) + ")");
}

IdentityError IdentityError::certificateParseFailed() {
    return IdentityError(Case::certificateParseFailed, {}, 0, "the server certificate cannot be parsed");
}

IdentityError IdentityError::keyExportFailed() {
    return IdentityError(Case::keyExportFailed, {}, 0, "the server key cannot be exported");
}

// ---- DER --------------------------------------------------------------------------------------------------

namespace DER {

Bytes length(std::size_t count) {
    if (count < 0x80) return {static_cast<std::uint8_t>(count)};
    Bytes digits;
    for (; count > 0; count >>= 8)
        digits.insert(digits.begin(), static_cast<std::uint8_t>(count & 0xFF));
    digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 | digits.size()));
    return digits;
}

Bytes tagged(std::uint8_t tag, ByteView content) {
    const Bytes header = length(content.size());
    Bytes out;
    out.reserve(1 + header.size() + content.size());
    out.push_back(tag);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes objectIdentifier(const std::vector<std::uint64_t>& arcs) {
    if (arcs.size() < 2 || arcs[0] > 6 || arcs[0] * 40 + arcs[1] > 0xFF)
        throw std::invalid_argument("object identifier arcs out of range");
    Bytes content{static_cast<std::uint8_t>(arcs[0] * 40 + arcs[1])};
    for (std::size_t i = 2; i < arcs.size(); ++i) {
        std::uint8_t groups[10];
        int count = 0;
        for (std::uint64_t arc = arcs[i];; arc >>= 7) {
            groups[count++] = static_cast<std::uint8_t>(arc & 0x7F);
            if (arc < 0x80) break;
        }
        while (count > 0) {
            --count;
            content.push_back(static_cast<std::uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
        }
    }
    return tagged(0x06, content);
}

Bytes integer(ByteView bigEndian) {
    if (bigEndian.empty()) return {0x02, 0x00};
    if ((bigEndian[0] & 0x80) == 0) return tagged(0x02, bigEndian);
    const std::uint8_t zero = 0;
    return tagged(0x02, concat({ByteView(&zero, 1), bigEndian}));
}

Bytes bitString(ByteView bytes) {
    const std::uint8_t noUnusedBits = 0;
    return tagged(0x03, concat({ByteView(&noUnusedBits, 1), bytes}));
}

} // namespace DER

// ---- Identity ---------------------------------------------------------------------------------------------

struct ServerIdentity::Key {
    PkeyPtr pkey;
};

ServerIdentity::ServerIdentity(fs::path directory) {
    createPrivateDirectories(directory);

    std::string tag;
    if (auto stored = readTag(directory / tagFileName)) {
        tag = std::move(*stored);
    } else {
        tag = writeNewTag(directory);
    }

    StoredKey stored = loadOrCreateKey(directory, tag);
    if (!stored.key || !canSign(stored.key.get())) {
        // A new key means a new pin: every paired device stops trusting the station until it is paired
        // again. Say so loudly; the old key file stays where it is, and writing the old tag back into
        // "identity-tag" brings it back.
        const auto oldFile = directory / keyFileName(tag);
        std::fprintf(stderr, "%s\n", kKeyUnusableLine);
        std::fflush(stderr);
        log::control()->error("the server key file {} {}; it is kept as it is and a new identity with a new "
                              "pin is made (the old tag was \"{}\")",
                              oldFile.string(), stored.key ? "cannot sign" : stored.problem, tag);
        tag = writeNewTag(directory);
        stored.key = createKey(directory, tag);
    }
    EVP_PKEY* key = stored.key.get();

    publicKeyX963_ = exportPublicKey(key);
    spkiPinBase64_ = TrustPin::pin(publicKeyX963_);

    const auto certificatePath = directory / certificateFileName;
    const auto storedCertificate = readSmallFile(certificatePath);
    if (storedCertificate && certificateMatches(asBytes(*storedCertificate), publicKeyX963_)) {
        certificateDer_ = toBytes(*storedCertificate);
    } else {
        if (storedCertificate)
            log::control()->warn("{} does not hold a certificate for the server key; it is replaced",
                                 certificatePath.string());
        certificateDer_ = makeSelfSignedCertificate(key, publicKeyX963_);
        writeFileDurably(directory / certificateFileName, certificateDer_, 0644);
    }
    key_ = std::make_unique<Key>(Key{std::move(stored.key)});
}

ServerIdentity::~ServerIdentity() = default;

TlsMaterial ServerIdentity::tlsMaterial() const {
    const X509Ptr cert = parseCertificate(certificateDer_);
    if (!cert) throw IdentityError::certificateParseFailed();
    EVP_PKEY* key = key_->pkey.get();
    const int matches = X509_check_private_key(cert.get(), key);
    ERR_clear_error();
    if (matches != 1) throw IdentityError::identityNotFound(kNoMatchingKeyStatus);

    const Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
    const int size = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : -1;
    if (size <= 0) {
        ERR_clear_error();
        throw IdentityError::keyExportFailed();
    }
    TlsMaterial material{certificateDer_, Bytes(static_cast<std::size_t>(size)), spkiPinBase64_};
    unsigned char* out = material.privateKeyDer.data();
    if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) != size) {
        ERR_clear_error();
        OPENSSL_cleanse(material.privateKeyDer.data(), material.privateKeyDer.size());
        throw IdentityError::keyExportFailed();
    }
    return material;
}

std::string ServerIdentity::keyFileName(std::string_view tag) {
    return "server-key-" + hexLower(sha256(asBytes(tag))) + ".pem";
}

std::array<std::uint8_t, 8> ServerIdentity::drawSerial() {
    // A first byte of zero would make the INTEGER carry a padding byte that strict DER readers (OpenSSL
    // among them) refuse whenever the second byte is below 0x80: one certificate in 256 would not load.
    std::array<std::uint8_t, 8> serial{};
    do {
        fillRandom(serial);
        serial[0] &= 0x7F;
    } while (serial[0] == 0);
    return serial;
}

} // namespace ov
