#include "OVPersistence/TOVXContainer.hpp"

#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/DataDirectory.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace ov {

ContainerError::ContainerError(Kind kind) : std::runtime_error(description(kind)), kind_(kind) {}

const char* ContainerError::description(Kind kind) {
    switch (kind) {
    case Kind::notContainer:
        return "הקובץ אינו קובץ גיבוי של Tessavane Orvanta";
    case Kind::newerStructure:
        return "הקובץ נוצר בגרסה חדשה יותר של התוכנה — עדכנו את התוכנה";
    case Kind::tampered:
        return "הקובץ נערך מחוץ לתוכנה או ניזוק — הייבוא נדחה";
    case Kind::corrupt:
        return "קריאת הקובץ נכשלה — הוא ניזוק בהעברה";
    }
    return "";
}

namespace TOVXContainer {

namespace {

constexpr std::uint8_t version = 1;
constexpr std::uint8_t flagCompressed = 2;
constexpr std::uint8_t flagReserved = 1;
constexpr std::size_t headerSize = 10;
constexpr std::size_t tagSize = 32;

constexpr std::size_t zlibChunk = UINT_MAX;

// One raw DEFLATE stream into a buffer of max(n + 64, 64) bytes; no value when the encoder fails, the
// stream does not fit or it is empty. The buffer starts at an eighth of that and doubles up to it as the
// stream needs: a backup compresses many times over, and a buffer as large as the data would add its whole
// size to the memory the export holds.
std::optional<Bytes> deflateRaw(ByteView data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // Ends the stream on every way out, a failed allocation of the output buffer included.
    const std::unique_ptr<z_stream, int (*)(z_streamp)> end(&z, deflateEnd);
    const std::size_t capacity = std::max<std::size_t>(data.size() + 64, 64);
    Bytes out(std::min(capacity, std::max<std::size_t>(data.size() / 8, 65536)));
    std::size_t in = 0, produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() == capacity) break;
            out.resize(std::min(capacity, out.size() * 2));
        }
        const std::size_t inChunk = std::min(data.size() - in, zlibChunk);
        const std::size_t outChunk = std::min(out.size() - produced, zlibChunk);
        z.next_in = const_cast<Bytef*>(data.data() + in);
        z.avail_in = static_cast<uInt>(inChunk);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(outChunk);
        rc = deflate(&z, in + inChunk == data.size() ? Z_FINISH : Z_NO_FLUSH);
        in += inChunk - z.avail_in;
        produced += outChunk - z.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    if (rc != Z_STREAM_END || produced == 0) return std::nullopt;
    out.resize(produced);
    return out;
}

// Inflates a raw DEFLATE payload of n bytes. The first buffer tried holds 64 KiB (n < 8192) or 8n bytes,
// and grows fourfold while it is at most 64 MiB; the data must be smaller than the last buffer tried
// (inflateLimit). Streaming into one growing vector gives the same answer as those retries without
// inflating the payload again for each.
std::optional<Bytes> inflateRaw(ByteView payload) {
    const std::uint64_t n = payload.size();
    const std::uint64_t limit = inflateLimit(n);
    if (limit == 0) return std::nullopt;

    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    // The output buffer grows up to 256 MiB; a failed allocation must not leave the stream open.
    const std::unique_ptr<z_stream, int (*)(z_streamp)> end(&z, inflateEnd);
    Bytes out(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(n * 4, 65536)));
    std::size_t in = 0, produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) break;
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() * 2ull)));
        }
        const std::size_t inChunk = std::min(payload.size() - in, zlibChunk);
        const std::size_t outChunk = std::min(out.size() - produced, zlibChunk);
        z.next_in = const_cast<Bytef*>(payload.data() + in);
        z.avail_in = static_cast<uInt>(inChunk);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(outChunk);
        rc = inflate(&z, Z_NO_FLUSH);
        in += inChunk - z.avail_in;
        produced += outChunk - z.avail_out;
        if (rc == Z_STREAM_END) break;
        // A damaged stream fails at once: a larger buffer would not mend it.
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        // All input used and room left, yet no end: the stream is cut short.
        if (in == payload.size() && produced < out.size()) break;
    }
    if (rc != Z_STREAM_END || produced == 0 || produced >= limit) return std::nullopt;
    out.resize(produced);
    return out;
}

} // namespace

std::uint64_t inflateLimit(std::uint64_t payloadSize) {
    constexpr std::uint64_t maxFirst = 268435456, growLimit = 67108864;
    if (payloadSize >= 8192 && payloadSize > maxFirst / 8) return 0;
    std::uint64_t limit = payloadSize < 8192 ? 65536 : 8 * payloadSize;
    while (limit <= growLimit)
        limit *= 4;
    return limit;
}

namespace {

std::uint64_t payloadLength(ByteView container) {
    std::uint64_t length = 0;
    for (std::size_t i = 6; i < headerSize; ++i)
        length = (length << 8) | container[i];
    return length;
}

} // namespace

bool hasMagic(ByteView file) {
    return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin());
}

std::optional<ContainerError::Kind> headerProblem(ByteView container) {
    // The same checks as unpack, short of the tag.
    using Kind = ContainerError::Kind;
    if (container.size() < headerSize + tagSize + 1 || !hasMagic(container)) return Kind::notContainer;
    if (container[4] > version) return Kind::newerStructure;
    if (payloadLength(container) > container.size() - headerSize - tagSize) return Kind::corrupt;
    const std::uint8_t flags = container[5];
    if (!(flags & flagCompressed) && (flags & flagReserved)) return Kind::newerStructure;
    return std::nullopt;
}

bool unpackWouldAccept(ByteView container, std::uint64_t dataSize) {
    if (headerProblem(container)) return false;
    const std::uint64_t length = payloadLength(container);
    if (container[5] & flagCompressed) return dataSize > 0 && dataSize < inflateLimit(length);
    return dataSize == length;
}

std::string stationKey(const std::filesystem::path& dataDirectory) {
    const auto path = dataDirectory / keyFileName;
    const auto fail = [&](const std::string& why) -> KeyFileError {
        return KeyFileError("backup key file " + path.string() + " " + why);
    };
    PrivateFile file = readPrivateFile(path, {.maxSize = 65536, .exactMode = 0600});
    const auto failErrno = [&](const char* what) -> KeyFileError {
        return fail(std::string(what) + ": " + std::strerror(file.error));
    };
    switch (file.status) {
    case PrivateFileStatus::ok:
        break;
    case PrivateFileStatus::absent:
        return std::string(builtInKey);
    case PrivateFileStatus::cannotExamine:
        // It may well exist; guessing "absent" would seal backups under the wrong key.
        throw failErrno("cannot be examined");
    case PrivateFileStatus::symbolicLink:
        throw fail("is a symbolic link; copy the key file itself");
    case PrivateFileStatus::cannotOpen:
    case PrivateFileStatus::cannotRead:
        throw failErrno("cannot be read");
    case PrivateFileStatus::notRegularFile:
        throw fail("is not a regular file");
    case PrivateFileStatus::otherOwner:
        throw fail("belongs to another user");
    case PrivateFileStatus::tooWide: {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", file.mode);
        throw fail(std::string("must have mode 0600 (chmod 600), not ") + mode);
    }
    case PrivateFileStatus::tooLarge:
        throw fail("is too large for a key");
    }

    std::string key = std::move(file.contents);
    if (!key.empty() && key.back() == '\n') key.pop_back();
    if (!key.empty() && key.back() == '\r') key.pop_back();
    if (key.empty()) throw fail("is empty");
    return key;
}

Bytes pack(ByteView data, std::string_view key) {
    auto compressed = deflateRaw(data);
    const bool useCompressed = compressed && compressed->size() < data.size();
    const ByteView payload = useCompressed ? ByteView(*compressed) : data;
    if (payload.size() > UINT32_MAX) throw std::length_error("backup too large for a container");

    Bytes out;
    out.reserve(headerSize + payload.size() + tagSize);
    out.insert(out.end(), magic.begin(), magic.end());
    out.push_back(version);
    out.push_back(useCompressed ? flagCompressed : 0);
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    const auto tag = hmacSha256(asBytes(key), out);
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

Bytes unpack(ByteView container, std::string_view key) {
    using Kind = ContainerError::Kind;
    if (container.size() < headerSize + tagSize + 1 || !hasMagic(container))
        throw ContainerError(Kind::notContainer);
    if (container[4] > version) throw ContainerError(Kind::newerStructure);

    // Nothing past the version is interpreted before the tag holds.
    const auto sealed = container.first(container.size() - tagSize);
    const auto tag = container.last(tagSize);
    const auto expected = hmacSha256(asBytes(key), sealed);
    if (!constantTimeEqual(expected, tag)) throw ContainerError(Kind::tampered);

    const std::uint8_t flags = container[5];
    const std::uint64_t length = payloadLength(container);
    if (length > sealed.size() - headerSize) throw ContainerError(Kind::corrupt);
    const auto payload = sealed.subspan(headerSize, static_cast<std::size_t>(length));

    if (flags & flagCompressed) {
        auto inflated = inflateRaw(payload);
        if (!inflated) throw ContainerError(Kind::corrupt);
        return std::move(*inflated);
    }
    if (flags & flagReserved) throw ContainerError(Kind::newerStructure);
    return Bytes(payload.begin(), payload.end());
}

} // namespace TOVXContainer
} // namespace ov
