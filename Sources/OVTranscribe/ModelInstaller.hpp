#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ov {

// The one built-in speech model. Every field may be replaced (a test server, another mirror, another file).
struct TranscriptionModel {
    std::string id = "transcription";
    std::string name = "תמלול עברית";
    std::string description =
        "תמלול חי של הדיבור במופע. מודל ivrit-ai · whisper large v3 turbo, רץ מקומית בלי אינטרנט.";
    std::string fileName = "ivrit-ai-whisper-large-v3-turbo.bin";
    // SHA-256 of the published f16 ggml file of that size, lower-case hexadecimal.
    std::string sha256 = "c8090411113357097bfafc2b8e228ec1639fa7f5fe4ecb5d054ac0ccef8641b1";
    std::int64_t bytes = 1624555275;
    // Both at the model's home, at a fixed revision, until the station has a mirror of its own; the
    // download asks one address only once.
    std::string downloadURL = "https://huggingface.co/ivrit-ai/whisper-large-v3-turbo-ggml/resolve/"
                              "2130c78e4a9cb4914cc4df91a1c3031407789705/ggml-model.bin?download=true";
    std::string fallbackURL = "https://huggingface.co/ivrit-ai/whisper-large-v3-turbo-ggml/resolve/"
                              "2130c78e4a9cb4914cc4df91a1c3031407789705/ggml-model.bin?download=true";

    bool operator==(const TranscriptionModel&) const = default;
};

// The speech model's install state as the operator sees it; compared by case and payload.
struct ModelInstallState {
    enum class Case { notInstalled, downloading, importing, verifying, installed, failed };

    Case kind = Case::notInstalled;
    double progress = 0; // downloading: 0 to 0.999
    std::string message; // failed: shown to the operator unchanged

    static ModelInstallState notInstalled() { return {}; }
    static ModelInstallState downloading(double progress) { return {Case::downloading, progress, {}}; }
    static ModelInstallState importing() { return {Case::importing, 0, {}}; }
    static ModelInstallState verifying() { return {Case::verifying, 0, {}}; }
    static ModelInstallState installed() { return {Case::installed, 0, {}}; }
    static ModelInstallState failed(std::string message) { return {Case::failed, 0, std::move(message)}; }

    bool operator==(const ModelInstallState&) const = default;
};

std::string describe(const ModelInstallState& state);

// Where a copy of the model the operator already has may lie: the XDG download and desktop folders and the
// places where media are mounted.
struct LocalModelPlaces {
    std::filesystem::path downloads;
    std::filesystem::path desktop;
    // Mount places: each is looked at itself and one level below (the top level of each medium mounted
    // there): /media/$USER, /run/media/$USER, /media, /mnt.
    std::vector<std::filesystem::path> mediaRoots;

    // From $HOME, ~/.config/user-dirs.dirs (or $XDG_CONFIG_HOME's) and $USER.
    static LocalModelPlaces current();
    // The same for a given user; the mount places lie under `systemRoot`.
    static LocalModelPlaces forUser(const std::filesystem::path& home,
                                    const std::filesystem::path& configHome, const std::string& user,
                                    const std::filesystem::path& systemRoot = "/");
};

// A folder named by xdg-user-dirs ("DOWNLOAD", "DESKTOP") in `configHome`/user-dirs.dirs, else
// `home`/`fallback`.
std::filesystem::path xdgUserDir(const std::filesystem::path& home, const std::filesystem::path& configHome,
                                 const std::string& name, const std::string& fallback);

struct ModelDownloadOptions {
    // A download fails when nothing arrives for this long.
    std::chrono::milliseconds idleTimeout{60000};
    // Progress is reported at 1 MiB boundaries, at most once per interval.
    std::chrono::milliseconds progressInterval{500};
    // Certificates to trust instead of the system's store (a test server's); empty: the system's store.
    std::filesystem::path caFile;
};

// Puts the speech model into the data directory's "transcription" folder as "model.bin": downloads it over
// HTTPS (resuming "model.bin.partial", falling back to a second host when the first one fails or serves a
// file of the wrong length or digest), or imports a copy, verifies its SHA-256 and installs it. At most one
// download or import runs at a time, on a thread the installer owns; the destructor cancels it and waits for
// it.
class ModelInstaller {
public:
    using OnChange = std::function<void()>;

    explicit ModelInstaller(const std::filesystem::path& dataDirectory, TranscriptionModel model = {},
                            ModelDownloadOptions options = {});
    ~ModelInstaller();
    ModelInstaller(const ModelInstaller&) = delete;
    ModelInstaller& operator=(const ModelInstaller&) = delete;

    const TranscriptionModel& model() const { return model_; }
    const std::filesystem::path& directory() const { return directory_; }
    ModelInstallState state() const;
    std::filesystem::path installedModelURL() const { return directory_ / "model.bin"; }
    std::filesystem::path partialURL() const { return directory_ / "model.bin.partial"; }
    bool isInstalled() const;

    // Starts a download unless one runs or the model is installed; returns at once. `onChange` is called
    // on the installer's thread after each progress report and once when the download has ended.
    void startDownload(OnChange onChange = {});
    // Stops a running download; the partial file stays for the next download to resume.
    void cancelDownload();
    // The first existing copy among the usual places, or none.
    std::optional<std::filesystem::path> scanForLocalModel() const;
    std::optional<std::filesystem::path> scanForLocalModel(const LocalModelPlaces& places) const;
    // Copies the file in, verifies and installs it; returns at once. `onChange` is called once at the end.
    void importModel(const std::filesystem::path& source, OnChange onChange = {});
    // Cancels any download and deletes the model and the partial file.
    void removeModel();

    static std::string sha256(const std::filesystem::path& file);

private:
    struct Task {
        std::uint64_t generation = 0;
        std::atomic<bool> cancelled{false};
        std::promise<void> done;
        std::shared_future<void> finished;
    };

    void launch(const std::shared_ptr<Task>& task, std::function<void()> body, OnChange onChange);
    void setState(const Task& task, ModelInstallState state);
    struct HostFailure {
        std::string description;
    };
    void runDownload(Task& task, const OnChange& onChange);
    std::optional<HostFailure> downloadFrom(const std::string& url, Task& task, const OnChange& onChange);
    std::optional<HostFailure> verifyAndInstall(Task& task);
    void runImport(Task& task, const std::filesystem::path& source);
    void finalizePartial(Task& task);
    void joinFinishedThreads();

    const TranscriptionModel model_;
    const ModelDownloadOptions options_;
    const std::filesystem::path directory_;

    mutable std::mutex lock_; // guards state_, downloadTask_, generation_, lastTask_
    ModelInstallState state_;
    std::shared_ptr<Task> downloadTask_;
    std::shared_ptr<Task> lastTask_;
    std::uint64_t generation_ = 0;

    std::atomic<bool> closing_{false};
    std::mutex threadsLock_;
    std::vector<std::pair<std::thread, std::shared_ptr<Task>>> threads_;
};

} // namespace ov
