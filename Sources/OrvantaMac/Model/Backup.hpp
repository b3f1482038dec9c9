#pragma once

// The station's automatic system backups, as the model runs them: at server start and then every
// kInterval, the model calls runPass(). A pass asks the engine for the system archive, writes it into the
// data directory's "backups" folder and prunes the folder to the newest ten (BackupFiles.hpp), and reports
// what became of it. The timer is the model's; this class only does the passes.
//
// Threads: any thread may call runPass(). The archive arrives on the engine's thread; the file is written
// and the report is made on this object's own writer thread, never on the engine's strand (the sealed
// archive is megabytes, flushed to disk) nor on the model's thread. Passes are written one after another.

#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OrvantaMac/Model/BackupFiles.hpp"
#include "OrvantaMac/Model/WorkerThread.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ov {

class AutoBackup final {
public:
    // The pause between two automatic backups.
    static constexpr std::chrono::seconds kInterval{43200};

    // The wall clock that names the backups; the system clock when empty. Tests set the time. Read once
    // per pass, by runPass() on the caller's thread (the model's clock is for its own thread), never on
    // the writer thread.
    using Clock = std::function<SystemTime()>;
    // Asks for the system archive and hands the answer to the function it is given, on any thread. The
    // model passes the engine's exportSystemArchive with the application version:
    //     [engine, version](auto done) { engine->exportSystemArchive(version, std::move(done)); }
    // It may also throw instead of answering.
    using Export = std::function<void(ShowEngine::Done<ShowEngine::ArchiveExport>)>;
    // What one pass did; called on the writer thread. It may post elsewhere or call runPass(); it must not
    // throw, nor destroy this object.
    using Report = std::function<void(BackupReport)>;

    explicit AutoBackup(std::filesystem::path dataDirectory, Clock clock = {});
    // Lets a write under way finish; a pass whose archive has not come yet, or is not written yet, ends
    // without a report. Not from a report.
    ~AutoBackup();
    AutoBackup(const AutoBackup&) = delete;
    AutoBackup& operator=(const AutoBackup&) = delete;

    // "<data directory>/backups".
    const std::filesystem::path& folder() const { return folder_; }

    // Creates the folder, and any missing parent, with mode 0700 (an existing one keeps its mode); none, or
    // the text that says why not. Every pass makes the folder again when it is missing.
    std::optional<std::string> prepareFolder() const;

    // One pass: the clock is read and the export called at once, on the caller's thread; the backup is
    // named after that moment, however late the archive comes. An export that fails or throws ends the
    // pass with its text in `report` and nothing written or deleted.
    void runPass(const Export& exportArchive, Report report);

private:
    // What an engine thread reaches: the writer while this object lives, none once it is going.
    struct Gate;

    BackupReport write(const ShowEngine::ArchiveExport& archive, SystemTime now) const;

    std::filesystem::path folder_;
    Clock clock_;
    std::shared_ptr<Gate> gate_;
    // Joined by the destructor before any member goes: a write under way reads folder_.
    WorkerThread writer_;
};

} // namespace ov
