#pragma once

// The automatic backups' files: their names, one backup written whole or not at all, and the pruning that
// keeps the newest ones. Only files named as the station names its backups are ever deleted; anything
// else the operator keeps in the folder stays. Synchronous and blocking on the disk; AutoBackup runs
// them off the model's thread.

#include "OVFoundation/Bytes.hpp"
#include "OVFoundation/Time.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// The folder of the automatic backups inside the data directory, and how many of them are kept.
inline constexpr std::string_view kBackupFolderName = "backups";
inline constexpr std::size_t kBackupsKept = 10;

// "system-2026-03-14T19-05-00Z.tovx" for 19:05:00 UTC on 14 March 2026: the UTC time in whole seconds,
// with "-" for ":" so that it is a file name on every system. Such names sort by time as plain text.
std::string backupFileName(SystemTime t);

// Whether `name` is exactly a name backupFileName() makes: "system-", digits in the date-time's places,
// "Z.tovx". A file the operator copied in under another name is never one.
bool isBackupFileName(std::string_view name);

// What one backup pass did.
struct BackupReport {
    // The backup written; none when the pass wrote none.
    std::optional<std::filesystem::path> written;
    // Why no backup was written: the export failed or the file could not be written.
    std::string error;
    // Older backups deleted so that the newest kBackupsKept remain.
    std::vector<std::filesystem::path> removed;
    // What went wrong while pruning (the folder could not be listed, a file could not be deleted); the
    // backup itself is written all the same.
    std::vector<std::string> pruneErrors;

    bool ok() const { return written.has_value(); }
};

// Writes `archive` into `folder` (created with mode 0700 when missing) under the name for `now`, mode 0600
// since the archive holds the accounts' password hashes: a temporary file in the folder, flushed, renamed
// into place, the folder flushed, so that a crash or a full disk leaves no partial file under a backup's
// name. A backup of the same name is replaced. Only after a successful write are the backups pruned to
// the newest `keep` by name, the new one always among them (also when the clock was set back), and
// temporary files of interrupted writes older than `staleAfter` removed. Never throws.
BackupReport writeBackup(const std::filesystem::path& folder, ByteView archive, SystemTime now,
                         std::size_t keep = kBackupsKept,
                         std::chrono::seconds staleAfter = std::chrono::hours(1));

// A file error as the operator reads it: what failed, on which file, and the system's reason. When the
// failing file is the temporary file of a durable write of `target`, the text names `target` instead.
// When `shown` is given, it stands for `target` (and its temporary file) in the text: the name the
// operator picked, for a target reached through a link.
std::string describeFileError(const std::filesystem::filesystem_error& error,
                              const std::filesystem::path& target = {},
                              const std::filesystem::path& shown = {});

} // namespace ov
