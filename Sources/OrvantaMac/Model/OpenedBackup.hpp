#pragma once

// A backup file the operator opened from the file manager (or that a second start handed over) is one of
// the station's two archives, told apart by its content alone, before anything is asked or restored: a
// system backup is sealed and starts with the container's magic; a show backup is a JSON document whose
// "format" is the show archive's. Anything else is refused with the reason, so the operator is never asked
// to restore a file no import could take. The check reads the bytes once, builds no document and opens no
// seal (the import that follows checks the seal and everything inside it); any thread may call it.

#include "OVFoundation/Bytes.hpp"

namespace ov {

enum class BackupFileKind { show, system, neither };

struct BackupFileCheck {
    BackupFileKind kind = BackupFileKind::neither;
    // For `neither`, the catalog key of the reason: "p.restore.emptyFile", "p.restore.tooLarge",
    // "p.restore.damaged" (a container or a show archive cut short), "p.restore.newerVersion" (a container
    // of a version or with flags this build cannot open) or "p.restore.notBackup".
    const char* refusalKey = nullptr;
};

BackupFileCheck checkBackupFile(ByteView file);

} // namespace ov
