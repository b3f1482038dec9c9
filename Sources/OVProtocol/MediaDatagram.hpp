#pragma once

// One UDP media packet: 10 ms of 48 kHz mono 16-bit voice (or a silence marker) tagged with the sender's
// media token. Header integers are big-endian, samples little-endian; both orders are part of the format.

#include "OVFoundation/Bytes.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ov {

namespace MediaWire {
inline constexpr std::uint8_t magic = 0x4F;
inline constexpr std::uint8_t version = 2;
inline constexpr std::size_t headerSize = 28;
inline constexpr std::size_t tokenSize = 16;
inline constexpr int sampleRate = 48000;
inline constexpr std::size_t frameSamples = 480;
inline constexpr std::size_t maxPayloadBytes = 960;
inline constexpr std::size_t maxDatagramSize = headerSize + maxPayloadBytes;
} // namespace MediaWire

enum class MediaKind : std::uint8_t { voice = 0, silence = 1, test = 2 };

std::optional<MediaKind> mediaKindFromRaw(std::uint8_t raw);
constexpr std::uint8_t rawValue(MediaKind k) {
    return static_cast<std::uint8_t>(k);
}

struct MediaDatagram {
    MediaKind kind = MediaKind::voice;
    Bytes token;
    std::uint32_t sequence = 0;
    std::uint32_t timestamp = 0;
    bool hasRedundancy = false;
    std::vector<std::int16_t> samples;

    bool operator==(const MediaDatagram&) const = default;

    // The datagram's bytes; absent when the token is not 16 bytes, there are more than 480 samples, or the
    // sample count does not fit the kind (none for silence, at least one otherwise).
    std::optional<Bytes> encoded() const;

    // Absent when the bytes are not a valid datagram; never fails otherwise.
    static std::optional<MediaDatagram> parse(ByteView datagram);
};

// A parsed datagram in fixed storage, for the media threads, which must not allocate. Only the first
// `sampleCount` entries of `sampleStorage` belong to the datagram.
struct FixedMediaDatagram {
    MediaKind kind = MediaKind::voice;
    std::array<std::uint8_t, MediaWire::tokenSize> token{};
    std::uint32_t sequence = 0;
    std::uint32_t timestamp = 0;
    bool hasRedundancy = false;
    std::size_t sampleCount = 0;
    std::array<std::int16_t, MediaWire::frameSamples> sampleStorage{};

    std::span<const std::int16_t> samples() const { return {sampleStorage.data(), sampleCount}; }
};

// Same rules as MediaDatagram::parse, without allocating. On false `out` holds no meaningful value.
bool parseMediaDatagram(ByteView datagram, FixedMediaDatagram& out) noexcept;

// Same rules as MediaDatagram::encoded, written into `out` without allocating. Returns the datagram's size,
// or 0 when the values break the encoder's rules or `out` is too small.
std::size_t encodeMediaDatagram(MediaKind kind, ByteView token, std::uint32_t sequence,
                                std::uint32_t timestamp, bool hasRedundancy,
                                std::span<const std::int16_t> samples, std::span<std::uint8_t> out) noexcept;

} // namespace ov
