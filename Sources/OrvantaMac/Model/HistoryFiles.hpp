#pragma once

// The station's history as the model hands it on: the event log exported to a CSV file the operator picked,
// and the quick feed rebuilt from the quick messages of the event log after a start. Plain functions; any
// thread may call them, on data it owns.

#include "OVFoundation/Time.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OrvantaMac/Model/QuickFeedEntry.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// The file name the save dialog proposes for the exported event log.
inline constexpr std::string_view kHistoryCsvFileName = "tessavane-orvanta-log.csv";

// Writes the event log's CSV text to `path` so that the file there is either the old one or the whole new
// one, never a part: a temporary file beside it, flushed, renamed into place, the folder flushed. An
// existing file keeps its permission bits; a new one gets the usual ones for the user's files. A link
// at `path` is written through to the file it names. Blocks on the disk: call it off the model's thread.
// None, or the text that says why the file was not written (to show the operator).
std::optional<std::string> writeHistoryCsv(const std::filesystem::path& path, std::string_view csv);

// How the quick feed is rebuilt from the event log.
inline constexpr std::int64_t kQuickFeedSeedRows = 300; // newest event-log rows read
inline constexpr std::string_view kQuickMessageLogType = "QUICK_MESSAGE";
inline constexpr std::string_view kLogFeedIdPrefix = "log-";

// The feed entry of one quick-message log row: none when its payload is not a JSON object of texts.
// A time that does not read as an ISO 8601 date-time becomes `now`.
std::optional<QuickFeedEntry> quickFeedEntryFromLog(const ShowStore::LogEntry& row, SystemTime now);

// Merges the quick messages among `rows` (the event log's newest rows, newest first, as the engine reads
// kQuickFeedSeedRows of them) into `feed`: the newest kQuickFeedLimit of them, handled oldest first, each
// through appendQuickFeed(); a row whose payload does not decode is skipped and not replaced by an older
// one, a row already in the feed (by its "log-" id) is skipped. The entries that went in, oldest first.
std::vector<QuickFeedEntry> seedQuickFeedFromLog(std::vector<QuickFeedEntry>& feed,
                                                 const std::vector<ShowStore::LogEntry>& rows,
                                                 SystemTime now);

} // namespace ov
