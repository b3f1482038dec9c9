#pragma once

#include "OVFoundation/Bytes.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ov {

// Why a backup file was refused; what() is the text the operator sees.
class ContainerError : public std::runtime_error {
public:
    enum class Kind {
        notContainer,   // too short, or not our magic
        newerStructure, // a newer version or flags this build cannot read
        tampered,       // the tag does not match
        corrupt,        // the length or the compressed payload makes no sense
    };

    explicit ContainerError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const ContainerError& other) const { return kind_ == other.kind_; }

    static const char* description(Kind kind);

private:
    Kind kind_;
};

// The authenticated backup container: "TOVX", version, flags, big-endian payload length, the payload
// (raw DEFLATE when that is shorter, else as given) and an HMAC-SHA256 tag over every byte before it.
namespace TOVXContainer {

inline constexpr std::string_view fileExtension = "tovx";

// The key every installation shares unless its data directory holds a key file; archives sealed with it
// open on any station. Changing this text would make every existing backup read as tampered.
inline constexpr std::string_view defaultKey = "tessavane-orvanta2/system-backup/container-key/1";

// The key file in the data directory that overrides the built-in key (a secret: mode 0600, kept apart
// from the database so that it never travels inside the archives it seals).
inline constexpr const char* keyFileName = "backup-container.key";

// The key to seal and open backups with: the key file's contents (one trailing line break dropped) when
// the file exists and is not empty, else the built-in key. Throws std::runtime_error when the file exists
// but cannot be read.
std::string keyFor(const std::filesystem::path& dataDirectory);

// Wraps any data. Throws std::length_error only when the payload would not fit the 32-bit length field.
Bytes pack(ByteView data, std::string_view key = defaultKey);

// Gives back exactly what `pack` was given, or throws ContainerError; never partial data.
Bytes unpack(ByteView container, std::string_view key = defaultKey);

} // namespace TOVXContainer
} // namespace ov

template <>
struct std::hash<ov::ContainerError> {
    std::size_t operator()(const ov::ContainerError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
