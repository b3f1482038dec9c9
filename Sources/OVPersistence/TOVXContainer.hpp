#pragma once

#include "OVFoundation/Bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// The four bytes every container starts with.
inline constexpr std::array<std::uint8_t, 4> magic{'T', 'O', 'V', 'X'};

// Whether `file` starts with the container's magic, whatever follows.
bool hasMagic(ByteView file);

// What the header alone says of `container`, read without the key (so before any tag is checked):
// nothing when this build reads its structure and the payload and tag it announces are there, else the
// reason: notContainer (shorter than a header, a tag and one payload byte, or not our magic),
// newerStructure (a newer version, or flags this build does not know), corrupt (the announced payload
// runs into the tag). unpack refuses every one of these (one cut short as tampered, its tag gone); one
// that passes may still be refused by unpack for what is inside.
std::optional<ContainerError::Kind> headerProblem(ByteView container);

// The key every installation shares unless its data directory holds a key file; archives sealed with it
// open on any station. Changing this text would make every existing backup read as tampered.
inline constexpr std::string_view builtInKey = "tessavane-orvanta2/system-backup/container-key/1";

// The key file in the data directory that replaces the built-in key, so that only stations holding a
// copy of it can open each other's backups. A secret: a regular file of mode 0600 owned by the user,
// kept apart from the database so that it never travels inside the archives it seals.
inline constexpr const char* keyFileName = "backup-container.key";

// The station's key file could not be used; what() names the file and the reason.
class KeyFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one place that decides the station's key: the key file's contents (one trailing line break
// dropped) when the file exists, else the built-in key. A key file that exists but is not a regular file
// of ours with mode 0600, cannot be examined or read, or is empty throws KeyFileError; it never falls
// back to the built-in key.
std::string stationKey(const std::filesystem::path& dataDirectory);

// Wraps any data under `key`. Throws std::length_error only when the payload would not fit the 32-bit
// length field.
Bytes pack(ByteView data, std::string_view key);

// Gives back exactly what `pack` was given under the same key, or throws ContainerError; never partial
// data.
Bytes unpack(ByteView container, std::string_view key);

// The bound (exclusive) on the size of the data that unpack inflates from a compressed payload of
// `payloadSize` bytes: 256 MiB below 8 MiB of payload, 8 x the payload above it (the first buffer tried is
// then past the point where it may grow), and 0 above 32 MiB, which unpack refuses outright. Data that
// compresses better than that ratio packs fine but cannot be opened again.
std::uint64_t inflateLimit(std::uint64_t payloadSize);

// Whether unpack would give back `dataSize` bytes from `container`, judged from its header and the bounds
// above alone: the tag is not checked and nothing is inflated. For a container that pack has just made of
// `dataSize` bytes, so that a backup this build could never open again is caught while it is being made.
bool unpackWouldAccept(ByteView container, std::uint64_t dataSize);

} // namespace TOVXContainer
} // namespace ov

template <>
struct std::hash<ov::ContainerError> {
    std::size_t operator()(const ov::ContainerError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
