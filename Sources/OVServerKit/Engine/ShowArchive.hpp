#pragma once

// The two archive files of the station: a show archive (one show document as readable JSON, carried between
// stations by the operator) and a system archive (every table of the store, sealed in a TOVX container).
// Plain values; any thread may use them.

#include "OVDomain/ShowConfig.hpp"
#include "OVFoundation/JsonTypes.hpp"
#include "OVFoundation/Time.hpp"
#include "OVPersistence/ShowStore.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ov {

// The largest archive file the station reads, of either kind. Larger ones are refused before anything is
// parsed; an export that would exceed it is refused too, since it could never be read back.
inline constexpr std::size_t maxArchiveFileBytes = std::size_t(64) << 20;

struct ShowArchive {
    static constexpr std::string_view formatName = "tessavane-orvanta-show";
    static constexpr std::int64_t currentVersion = 1;

    std::string format;
    std::int64_t version = 0;
    std::string exportedAt; // ISO 8601, UTC, whole seconds
    ShowConfig show;

    // The archive of `show` as this build writes it.
    static ShowArchive init(ShowConfig show, SystemTime exportedAt);

    bool operator==(const ShowArchive&) const = default;
    json::Json toJson() const;
    // All four keys required, each of its exact type; throws json::DecodeError.
    static ShowArchive fromJson(const json::Json& j);

    // The file's bytes: indented, every object's keys sorted. Throws json::EncodeError (text that is not
    // UTF-8, a number that is not finite).
    std::string encode() const;
};

// The first four fields of a system archive, read without its tables.
struct SystemArchiveHeader {
    std::string format;
    std::int64_t version = 0;
    std::string exportedAt;
    std::string appVersion;

    bool operator==(const SystemArchiveHeader&) const = default;
    json::Json toJson() const;
    // All four keys required; "tables" and any other key ignored. Throws json::DecodeError.
    static SystemArchiveHeader fromJson(const json::Json& j);
};

struct SystemArchiveBody {
    static constexpr std::string_view formatName = "tessavane-orvanta-system";
    static constexpr std::int64_t currentVersion = 1;

    std::string format;
    std::int64_t version = 0;
    std::string exportedAt;
    std::string appVersion;
    ShowStore::Dump tables; // table name to rows; a row maps each column to text or null

    static SystemArchiveBody init(std::string appVersion, SystemTime exportedAt, ShowStore::Dump tables);

    bool operator==(const SystemArchiveBody&) const = default;

    // Compact JSON, written straight from the rows; each row is released as soon as it is written, so the
    // dump and its text are not held in full at once. Throws json::EncodeError (text that is
    // not UTF-8).
    static std::string encode(SystemArchiveBody body);
    // Reads the JSON straight into rows, without a document tree of the whole file: all five keys required,
    // each of its exact type (a version that is an integer, cells that are text or null); other keys are
    // ignored, and so are tables a restore does not replace. Rows whose memory would pass `memoryBudget`
    // bytes (0: defaultMemoryBudget) make it refuse the text. Throws json::DecodeError.
    static SystemArchiveBody decode(std::string_view text, std::size_t memoryBudget = 0);
    // What the rows of a text of that size may cost in memory: enough for any real dump, bounded for a
    // hostile one.
    static std::size_t defaultMemoryBudget(std::size_t textSize);
};

} // namespace ov
