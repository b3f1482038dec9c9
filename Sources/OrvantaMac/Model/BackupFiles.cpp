#include "OrvantaMac/Model/BackupFiles.hpp"

#include "OVFoundation/DataDirectory.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace ov {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "system-";
constexpr std::string_view kSuffix = "Z.tovx";
// The date-time part as backupFileName() writes it: '9' marks a digit, anything else stands for itself.
constexpr std::string_view kStampShape = "9999-99-99T99-99-99";
// The durable write's temporary file: the final name, this, and a random hexadecimal tag.
constexpr std::string_view kTempInfix = ".tmp-";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A temporary file left by a write of a backup that never finished (the station stopped mid-write).
bool isInterruptedBackupWrite(std::string_view name) {
    const std::size_t at = name.find(kTempInfix);
    if (at == std::string_view::npos || !isBackupFileName(name.substr(0, at))) return false;
    const std::string_view tag = name.substr(at + kTempInfix.size());
    return !tag.empty() && std::all_of(tag.begin(), tag.end(), isHexDigit);
}

// Deletes the backups beyond the newest `keep` (the one just written always kept) and stale temporary
// files of interrupted writes. Regular files only: a link or a folder under such a name is not ours.
void prune(const fs::path& folder, const fs::path& written, std::size_t keep, std::chrono::seconds staleAfter,
           BackupReport& report) {
    std::vector<std::string> backups;
    std::vector<fs::path> stale;
    const auto staleBefore = fs::file_time_type::clock::now() - staleAfter;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        report.pruneErrors.push_back("cannot list " + folder.string() + ": " + ec.message());
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
        if (isBackupFileName(name)) {
            if (name != written.filename().string()) backups.push_back(name);
        } else if (isInterruptedBackupWrite(name)) {
            std::error_code timeError;
            const auto modified = fs::last_write_time(it->path(), timeError);
            if (!timeError && modified < staleBefore) stale.push_back(it->path());
        }
    }
    // A listing cut short may lack the newest backups: nothing is deleted on its strength.
    if (ec) {
        report.pruneErrors.push_back("cannot list " + folder.string() + ": " + ec.message());
        return;
    }

    // The new backup takes one of the places; the others go to the newest names. When the clock stands
    // behind the names already there (set back, or a folder brought from a computer ahead in time), those
    // newer names hold the other places: each pass then deletes the previous pass's backup, whose name
    // is now the oldest beyond them, and keeps its own, so the newest backup is always on disk.
    const std::size_t othersKept = keep > 0 ? keep - 1 : 0;
    std::sort(backups.begin(), backups.end(), std::greater<>());
    std::vector<fs::path> doomed = std::move(stale);
    for (std::size_t i = othersKept; i < backups.size(); ++i)
        doomed.push_back(folder / backups[i]);
    for (const fs::path& path : doomed) {
        std::error_code removeError;
        if (fs::remove(path, removeError) && !removeError)
            report.removed.push_back(path);
        else if (removeError)
            report.pruneErrors.push_back("cannot delete " + path.string() + ": " + removeError.message());
    }
}

} // namespace

std::string backupFileName(SystemTime t) {
    std::string stamp = iso8601::format(t); // "2026-03-14T19:05:00Z"
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return std::string(kPrefix) + stamp + ".tovx";
}

bool isBackupFileName(std::string_view name) {
    if (name.size() != kPrefix.size() + kStampShape.size() + kSuffix.size()) return false;
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
    const std::string_view stamp = name.substr(kPrefix.size(), kStampShape.size());
    for (std::size_t i = 0; i < kStampShape.size(); ++i)
        if (kStampShape[i] == '9' ? !isDigit(stamp[i]) : stamp[i] != kStampShape[i]) return false;
    return true;
}

BackupReport writeBackup(const fs::path& folder, ByteView archive, SystemTime now, std::size_t keep,
                         std::chrono::seconds staleAfter) {
    BackupReport report;
    const fs::path path = folder / backupFileName(now);
    try {
        createPrivateDirectories(folder);
        writeFileDurably(path, archive, 0600);
    } catch (const fs::filesystem_error& e) {
        // A failed write prunes nothing: the backups there are the last good ones.
        report.error = describeFileError(e, path);
        return report;
    } catch (const std::exception& e) {
        report.error = e.what();
        return report;
    }
    report.written = path;
    try {
        prune(folder, path, keep, staleAfter, report);
    } catch (const std::exception& e) {
        report.pruneErrors.push_back(e.what());
    }
    return report;
}

std::string describeFileError(const fs::filesystem_error& error, const fs::path& target,
                              const fs::path& shown) {
    // what() reads "filesystem error: cannot write: <reason> [<path>]"; the operator is told what was
    // attempted, where, and why, without the library's wording around it.
    std::string what = error.what();
    constexpr std::string_view kLibraryPrefix = "filesystem error: ";
    if (what.rfind(kLibraryPrefix, 0) == 0) what.erase(0, kLibraryPrefix.size());
    const std::size_t reasonAt = what.find(": ");
    const std::string attempted = reasonAt == std::string::npos ? what : what.substr(0, reasonAt);
    std::string text = attempted;
    fs::path file = error.path1();
    if (!target.empty() &&
        (file == target || file.string().rfind(target.string() + std::string(kTempInfix), 0) == 0))
        file = shown.empty() ? target : shown;
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about "literal" + a temporary string.
    if (!file.empty()) text.append(" ").append(file.string());
    text.append(": ").append(error.code().message());
    return text;
}

} // namespace ov
