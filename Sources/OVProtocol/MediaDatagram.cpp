/*
 * Turns one packet of media samples into bytes and back. Both encoders first ask encodedSize
 * whether the values obey the format and how many bytes they take, then hand over to
 * writeDatagram, which checks nothing itself. Both parsers run parseHeader first and copy the
 * token and samples only after it has accepted the datagram, so those copies need no bounds checks
 * of their own. The vector-based and the fixed-storage variants therefore share one set of rules
 * and one byte layout.
 */
#include "OVProtocol/MediaDatagram.hpp"

#include <bit>
#include <cstring>

namespace ov {

namespace {

constexpr std::size_t flagsOffset = 2;
constexpr std::size_t tokenOffset = 4;
constexpr std::size_t sequenceOffset = 20;
constexpr std::size_t timestampOffset = 24;
constexpr std::uint8_t redundancyBit = 0x01;

// Writes the four bytes most significant first and moves `to` past them.
void appendBigEndian(std::uint32_t value, std::uint8_t*& to) {
    *to++ = static_cast<std::uint8_t>(value >> 24);
    *to++ = static_cast<std::uint8_t>(value >> 16);
    *to++ = static_cast<std::uint8_t>(value >> 8);
    *to++ = static_cast<std::uint8_t>(value);
}

// Callers pass only offsets whose four bytes exist.
std::uint32_t readBigEndian(ByteView bytes, std::size_t at) {
    // Each byte is widened before its shift: left as uint8_t it would promote to signed int, and a
    // first byte of 0x80 or more shifted by 24 would reach the sign bit. Bytes 00 00 01 02 give
    // 258.
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

void writeSamples(std::span<const std::int16_t> samples, std::uint8_t* at) {
    if constexpr (std::endian::native == std::endian::little) {
        // An empty span may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!samples.empty()) std::memcpy(at, samples.data(), samples.size() * 2);
    } else {
        for (auto s : samples) {
            auto u = static_cast<std::uint16_t>(s);
            *at++ = static_cast<std::uint8_t>(u);
            *at++ = static_cast<std::uint8_t>(u >> 8);
        }
    }
}

void readSamples(const std::uint8_t* from, std::size_t count, std::int16_t* into) {
    if constexpr (std::endian::native == std::endian::little) {
        if (count > 0) std::memcpy(into, from, count * 2);
    } else {
        // Low byte first, so 34 12 becomes 0x1234 whatever the host's own order.
        for (std::size_t i = 0; i < count; ++i, from += 2)
            into[i] = static_cast<std::int16_t>(std::uint16_t(from[0] | (std::uint16_t{from[1]} << 8)));
    }
}

// The encoder's rules; the size of the datagram, or 0 when they are broken.
std::size_t encodedSize(MediaKind kind, std::size_t tokenSize, std::size_t sampleCount) {
    // A C++ enum can hold any byte; an unknown kind would spill into the version bits.
    if (!mediaKindFromRaw(rawValue(kind))) return 0;
    // writeDatagram copies exactly this many bytes from the token without looking at its length.
    if (tokenSize != MediaWire::tokenSize) return 0;
    if (sampleCount > MediaWire::frameSamples) return 0;
    // Both sides must agree: silence with 0 samples passes, while silence with 5 or voice with 0
    // is refused.
    if ((kind == MediaKind::silence) != (sampleCount == 0)) return 0;
    // From 28 bytes for silence to 28 + 2 * 480 = 988 for a full frame, so 0 is free to mean
    // refusal.
    return MediaWire::headerSize + 2 * sampleCount;
}

void writeDatagram(MediaKind kind, ByteView token, std::uint32_t sequence, std::uint32_t timestamp,
                   bool hasRedundancy, std::span<const std::int16_t> samples, std::uint8_t* out) {
    out[0] = MediaWire::magic;
    // Version in the high four bits, kind in the low four: version 2 with kind test gives 0x22.
    out[1] = static_cast<std::uint8_t>((MediaWire::version << 4) | rawValue(kind));
    out[flagsOffset] = hasRedundancy ? redundancyBit : 0;
    out[3] = 0;
    std::memcpy(out + tokenOffset, token.data(), MediaWire::tokenSize);
    // The first append moves the cursor from 20 to 24, which is timestampOffset, so the two calls
    // must keep this order.
    auto* integers = out + sequenceOffset;
    appendBigEndian(sequence, integers);
    appendBigEndian(timestamp, integers);
    writeSamples(samples, out + MediaWire::headerSize);
}

struct Header {
    MediaKind kind = MediaKind::voice;
    bool hasRedundancy = false;
    std::uint32_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::size_t sampleCount = 0;
};

// Every check of the parser, in order; the token and samples are left in place for the caller to copy.
bool parseHeader(ByteView bytes, Header& h) {
    // Must stay first, because the reads below reach up to byte 27 unchecked.
    if (bytes.size() < MediaWire::headerSize) return false;
    if (bytes[0] != MediaWire::magic) return false;
    if ((bytes[1] >> 4) != MediaWire::version) return false;
    auto kind = mediaKindFromRaw(bytes[1] & 0x0F);
    if (!kind) return false;
    h.kind = *kind;
    // Byte 3 and the other flag bits are reserved: ignored so that later senders may use them.
    h.hasRedundancy = (bytes[flagsOffset] & redundancyBit) != 0;
    h.sequence = readBigEndian(bytes, sequenceOffset);
    h.timestamp = readBigEndian(bytes, timestampOffset);
    // The header is 28 bytes, so an odd total would end in half a sample.
    if (bytes.size() % 2 != 0) return false;
    // Also caps the count at 480 samples, the capacity of FixedMediaDatagram::sampleStorage, which
    // readSamples fills without a check.
    if (bytes.size() > MediaWire::maxDatagramSize) return false;
    if (h.kind == MediaKind::silence) {
        if (bytes.size() != MediaWire::headerSize) return false;
    } else if (bytes.size() < MediaWire::headerSize + 2) {
        return false;
    }
    h.sampleCount = (bytes.size() - MediaWire::headerSize) / 2;
    return true;
}

} // namespace

std::optional<MediaKind> mediaKindFromRaw(std::uint8_t raw) {
    // Relies on the kinds being numbered without gaps and `test` being the highest; a kind added
    // after it must replace it here.
    if (raw > rawValue(MediaKind::test)) return std::nullopt;
    return static_cast<MediaKind>(raw);
}

std::optional<Bytes> MediaDatagram::encoded() const {
    auto size = encodedSize(kind, token.size(), samples.size());
    if (size == 0) return std::nullopt;
    Bytes out(size);
    writeDatagram(kind, token, sequence, timestamp, hasRedundancy, samples, out.data());
    return out;
}

std::optional<MediaDatagram> MediaDatagram::parse(ByteView datagram) {
    Header h;
    if (!parseHeader(datagram, h)) return std::nullopt;
    auto tokenBytes = datagram.subspan(tokenOffset, MediaWire::tokenSize);
    // The samples are created at full length here because readSamples writes into existing
    // elements.
    MediaDatagram d{h.kind,          Bytes(tokenBytes.begin(), tokenBytes.end()), h.sequence, h.timestamp,
                    h.hasRedundancy, std::vector<std::int16_t>(h.sampleCount)};
    readSamples(datagram.data() + MediaWire::headerSize, h.sampleCount, d.samples.data());
    return d;
}

bool parseMediaDatagram(ByteView datagram, FixedMediaDatagram& out) noexcept {
    Header h;
    if (!parseHeader(datagram, h)) return false;
    out.kind = h.kind;
    std::memcpy(out.token.data(), datagram.data() + tokenOffset, MediaWire::tokenSize);
    out.sequence = h.sequence;
    out.timestamp = h.timestamp;
    out.hasRedundancy = h.hasRedundancy;
    out.sampleCount = h.sampleCount;
    // Overwrites only the first sampleCount entries; when `out` is reused, older samples stay
    // behind them, outside what samples() returns.
    readSamples(datagram.data() + MediaWire::headerSize, h.sampleCount, out.sampleStorage.data());
    return true;
}

std::size_t encodeMediaDatagram(MediaKind kind, ByteView token, std::uint32_t sequence,
                                std::uint32_t timestamp, bool hasRedundancy,
                                std::span<const std::int16_t> samples, std::span<std::uint8_t> out) noexcept {
    auto size = encodedSize(kind, token.size(), samples.size());
    // Checked before the first write, so a result of 0 leaves `out` untouched.
    if (size == 0 || out.size() < size) return 0;
    writeDatagram(kind, token, sequence, timestamp, hasRedundancy, samples, out.data());
    return size;
}

} // namespace ov
