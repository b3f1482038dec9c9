#include "OrvantaMac/Model/HistoryFiles.hpp"

#include "OVFoundation/DataDirectory.hpp"
#include "OVFoundation/Json.hpp"
#include "OrvantaMac/Model/BackupFiles.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace ov {

namespace fs = std::filesystem;

namespace {

// The permission bits a new file of the user gets: 0666 less the process's umask. The umask is read from
// the kernel's status file, since reading it with umask() means setting it, for every thread at once.
unsigned newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) continue;
        try {
            return 0666u & ~static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
        } catch (const std::exception&) {
            break;
        }
    }
    return 0644;
}

} // namespace

std::optional<std::string> writeHistoryCsv(const fs::path& path, std::string_view csv) {
    if (path.empty()) return std::string("no file was chosen");
    fs::path target = path;
    std::error_code ec;
    // The operator picked the name a link shows; the file it leads to is the one to replace. A dangling
    // link is replaced itself.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::canonical(target, ec);
        if (!ec) target = resolved;
    }
    unsigned mode = 0;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = static_cast<unsigned>(st.st_mode & 07777);
    else
        mode = newFileMode();
    try {
        writeFileDurably(target, asBytes(csv), mode);
    } catch (const fs::filesystem_error& e) {
        // The operator is told the name they picked, not where a link led.
        return describeFileError(e, target, path);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<QuickFeedEntry> quickFeedEntryFromLog(const ShowStore::LogEntry& row, SystemTime now) {
    // An object whose values are all texts; anything else (other JSON, a number among the values, text
    // that is not UTF-8) does not decode.
    const json::Json payload = json::Json::parse(row.payloadJson, nullptr, /*allow_exceptions=*/false);
    if (!payload.is_object()) return std::nullopt;
    for (const auto& item : payload.items())
        if (!item.value().is_string()) return std::nullopt;
    const auto text = [&](const char* key) {
        const auto it = payload.find(key);
        return it == payload.end() ? std::string() : it->get<std::string>();
    };

    QuickFeedEntry entry;
    entry.id = std::string(kLogFeedIdPrefix) + std::to_string(row.id);
    entry.fromRoleId = text("from");
    entry.label = text("label");
    const std::string targets = text("targets");
    for (std::size_t start = 0; start < targets.size();) {
        const std::size_t end = std::min(targets.find(' ', start), targets.size());
        if (end > start) entry.targetRoleIds.push_back(targets.substr(start, end - start));
        start = end + 1;
    }
    entry.priority = 0;
    entry.at = iso8601::parse(row.at).value_or(now);
    return entry;
}

std::vector<QuickFeedEntry> seedQuickFeedFromLog(std::vector<QuickFeedEntry>& feed,
                                                 const std::vector<ShowStore::LogEntry>& rows,
                                                 SystemTime now) {
    // The newest quick messages, newest first, among the rows the log was read for.
    std::vector<const ShowStore::LogEntry*> messages;
    const std::size_t readRows = std::min(rows.size(), static_cast<std::size_t>(kQuickFeedSeedRows));
    for (std::size_t i = 0; i < readRows && messages.size() < kQuickFeedLimit; ++i)
        if (rows[i].type == kQuickMessageLogType) messages.push_back(&rows[i]);

    std::vector<std::string> added;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        std::optional<QuickFeedEntry> entry = quickFeedEntryFromLog(**it, now);
        if (!entry) continue;
        std::string id = entry->id;
        if (appendQuickFeed(feed, std::move(*entry))) added.push_back(std::move(id));
    }
    // Those still in the feed: a full feed may have dropped an early one for a later, newer one.
    std::vector<QuickFeedEntry> present;
    for (const QuickFeedEntry& e : feed)
        if (std::find(added.begin(), added.end(), e.id) != added.end()) present.push_back(e);
    return present;
}

} // namespace ov
