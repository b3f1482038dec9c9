#include "OrvantaMac/Model/Backup.hpp"

#include "OVFoundation/DataDirectory.hpp"

#include <atomic>
#include <exception>
#include <utility>
#include <variant>

namespace ov {

namespace fs = std::filesystem;

struct AutoBackup::Gate {
    std::mutex lock;
    WorkerThread* writer = nullptr;
};

AutoBackup::AutoBackup(fs::path dataDirectory, Clock clock)
    : folder_(std::move(dataDirectory) / kBackupFolderName),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      gate_(std::make_shared<Gate>()) {
    gate_->writer = &writer_;
}

AutoBackup::~AutoBackup() {
    // Closed first, so that an answer arriving from now on is dropped; then the write under way ends and
    // the writer is joined, the writes not yet begun dropped unrun.
    {
        std::lock_guard guard(gate_->lock);
        gate_->writer = nullptr;
    }
    writer_.stop();
}

std::optional<std::string> AutoBackup::prepareFolder() const {
    try {
        createPrivateDirectories(folder_);
    } catch (const fs::filesystem_error& e) {
        return describeFileError(e);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

BackupReport AutoBackup::write(const ShowEngine::ArchiveExport& archive, SystemTime now) const {
    if (const auto* error = std::get_if<ShowEngine::ArchiveError>(&archive)) {
        BackupReport report;
        report.error =
            error->message.empty() ? error->domain + " " + std::to_string(error->code) : error->message;
        return report;
    }
    return writeBackup(folder_, std::get<Bytes>(archive), now);
}

void AutoBackup::runPass(const Export& exportArchive, Report report) {
    // The engine may answer after this object is gone: the answer then finds the gate closed and is
    // dropped. A write handed to the writer runs before the destructor's join ends, so `this` holds.
    // The clock is read here, on the caller's thread, and the moment travels with the job.
    const SystemTime now = clock_();
    const auto deliver = [this, gate = gate_, now](ShowEngine::ArchiveExport archive, Report report) {
        std::lock_guard guard(gate->lock);
        if (!gate->writer) return;
        gate->writer->run([this, archive = std::move(archive), report = std::move(report), now] {
            BackupReport outcome;
            try {
                outcome = write(archive, now);
            } catch (const std::exception& e) {
                outcome = BackupReport{};
                outcome.error = e.what();
            }
            if (report) report(std::move(outcome));
        });
    };
    // An export answers once; a second answer, or a throw after the answer, is not a second pass.
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    const auto failed = [&](std::string text) {
        if (!answered->exchange(true))
            deliver(ShowEngine::ArchiveError{"backup", 0, std::move(text)}, report);
    };
    if (!exportArchive) return failed("no system archive to back up");
    try {
        exportArchive([deliver, report, answered](ShowEngine::ArchiveExport archive) {
            if (!answered->exchange(true)) deliver(std::move(archive), report);
        });
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("the system archive could not be made");
    }
}

} // namespace ov
