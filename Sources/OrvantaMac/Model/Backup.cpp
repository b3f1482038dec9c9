#include "OrvantaMac/Model/Backup.hpp"

#include "OVFoundation/DataDirectory.hpp"
#include "OrvantaMac/WorkerThread.hpp"

#include <atomic>
#include <exception>
#include <utility>
#include <variant>

namespace ov {

namespace fs = std::filesystem;

struct AutoBackup::State {
    fs::path folder;
    Clock clock;
    // Last, so that it is joined before the rest goes: a write under way still reads folder and clock.
    WorkerThread writer;

    ~State() { writer.stop(); }

    BackupReport write(const ShowEngine::ArchiveExport& archive) {
        if (const auto* error = std::get_if<ShowEngine::ArchiveError>(&archive)) {
            BackupReport report;
            report.error =
                error->message.empty() ? error->domain + " " + std::to_string(error->code) : error->message;
            return report;
        }
        return writeBackup(folder, std::get<Bytes>(archive), clock());
    }
};

AutoBackup::AutoBackup(fs::path dataDirectory, Clock clock)
    : folder_(std::move(dataDirectory) / kBackupFolderName), state_(std::make_shared<State>()) {
    state_->folder = folder_;
    state_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
}

AutoBackup::~AutoBackup() = default;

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

void AutoBackup::runPass(const Export& exportArchive, Report report) {
    // The engine may answer after this object is gone: it then holds only a weak reference, and the
    // answer is dropped. A write that was queued runs on the writer, which the state owns and joins.
    const std::weak_ptr<State> weak = state_;
    const auto deliver = [weak](ShowEngine::ArchiveExport archive, Report report) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        State* raw = state.get();
        raw->writer.run([raw, archive = std::move(archive), report = std::move(report)] {
            BackupReport outcome;
            try {
                outcome = raw->write(archive);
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
