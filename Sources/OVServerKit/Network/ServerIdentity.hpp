#pragma once

// The station's TLS identity: a P-256 key pair kept in a private key file of the identity directory, a
// self-signed certificate for that key in "server-cert.der", and the key pin that paired devices check. The
// same key survives restarts so that devices keep trusting the station. Made once at start-up on one thread;
// afterwards it never changes and any thread may read it.

#include "OVFoundation/Bytes.hpp"
#include "OVServerKit/Network/TlsMaterial.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// Why the identity could not be made or handed to TLS.
class IdentityError : public std::runtime_error {
public:
    enum class Case : std::uint8_t {
        keyCreateFailed,        // message: the crypto library's or file system's reason, or "unknown"
        keychainAdd,            // status; kept for callers that switch on every case, never raised here
        identityNotFound,       // status: the certificate and the private key do not belong together
        certificateParseFailed, // the certificate bytes are not a certificate
        keyExportFailed,        // the public key (or the private key for TLS) cannot be exported
    };

    static IdentityError keyCreateFailed(std::string message);
    static IdentityError keychainAdd(std::int32_t status);
    static IdentityError identityNotFound(std::int32_t status);
    static IdentityError certificateParseFailed();
    static IdentityError keyExportFailed();

    Case kind() const noexcept { return kind_; }
    // The payload of keyCreateFailed; empty otherwise.
    const std::string& message() const noexcept { return message_; }
    // The payload of keychainAdd and identityNotFound; 0 otherwise.
    std::int32_t status() const noexcept { return status_; }

    bool operator==(const IdentityError& other) const noexcept {
        return kind_ == other.kind_ && message_ == other.message_ && status_ == other.status_;
    }

private:
    IdentityError(Case kind, std::string message, std::int32_t status, const std::string& what);

    Case kind_;
    std::string message_;
    std::int32_t status_ = 0;
};

// The few DER encoders the certificate needs; each returns the encoded bytes.
namespace DER {

// Short form below 128, else 0x80 + the count of big-endian bytes without leading zeros (300 -> 82 01 2C).
Bytes length(std::size_t count);
// The tag, the content's length, the content.
Bytes tagged(std::uint8_t tag, ByteView content);
// OBJECT IDENTIFIER of at least two arcs, the first two folding into one byte; arcs in base 128. Throws
// std::invalid_argument for fewer than two arcs or a first byte above 255.
Bytes objectIdentifier(const std::vector<std::uint64_t>& arcs);
// INTEGER of big-endian bytes as given, with 0x00 in front when the top bit is set; empty gives 02 00.
Bytes integer(ByteView bigEndian);
// BIT STRING with no unused bits.
Bytes bitString(ByteView bytes);

} // namespace DER

class ServerIdentity {
public:
    static constexpr const char* tagFileName = "identity-tag";
    static constexpr const char* certificateFileName = "server-cert.der";
    static constexpr std::string_view tagPrefix = "com.tessavane.orvanta2.server-key.";

    // Creates `directory` (0700) when missing, then loads the identity named by "identity-tag" or makes a
    // new one. A stored key that cannot be used (unreadable, damaged, not ours, too widely readable) is
    // left where it is and a new key, pin and certificate are made under a new tag. Throws
    // std::filesystem::filesystem_error when the directory, the tag file or the certificate file cannot
    // be written, and IdentityError (keyCreateFailed, keyExportFailed) for the key and the signature.
    explicit ServerIdentity(std::filesystem::path directory);
    ~ServerIdentity();
    ServerIdentity(const ServerIdentity&) = delete;
    ServerIdentity& operator=(const ServerIdentity&) = delete;

    // The DER certificate TLS presents; the content of "server-cert.der".
    const Bytes& certificateDer() const noexcept { return certificateDer_; }
    // 0x04, X, Y: 65 bytes.
    const Bytes& publicKeyX963() const noexcept { return publicKeyX963_; }
    // base64 of SHA-256 over the key's SubjectPublicKeyInfo: 44 characters.
    std::string spkiPinBase64() const { return spkiPinBase64_; }

    // The certificate and the PKCS#8 private key for a TLS listener, checked to belong together. Throws
    // IdentityError: certificateParseFailed, identityNotFound, keyExportFailed. Any thread may call it,
    // as often as it likes.
    TlsMaterial tlsMaterial() const;

    // The key file's name for a tag: derived from SHA-256 of the tag, so that the tag text (read from a
    // file, used verbatim) never becomes part of a path.
    static std::string keyFileName(std::string_view tag);

    // A certificate serial: 8 random bytes, the first in 0x01...0x7F, so the INTEGER is always 02 08 and
    // positive, and never padded with a zero byte that strict DER readers refuse.
    static std::array<std::uint8_t, 8> drawSerial();

private:
    struct Key; // the private key; kept out of this header

    Bytes certificateDer_;
    Bytes publicKeyX963_;
    std::string spkiPinBase64_;
    std::unique_ptr<Key> key_;
};

} // namespace ov
