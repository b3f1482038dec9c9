#include "OVTranscribe/ModelInstaller.hpp"

#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/HttpClient.hpp"
#include "OVFoundation/Log.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace ov {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteBlock = 1 << 20;  // 1 MiB
constexpr std::size_t kDigestBlock = 8 << 20; // 8 MiB

const char* const kDownloadFailed = "ההורדה נכשלה: ";
const char* const kDownloadRetry = ". אפשר לנסות שוב — ההורדה תמשיך מהנקודה שנעצרה.";
const char* const kImportFailed = "הייבוא נכשל: ";
const char* const kServerError = "השרת החזיר שגיאה";
const char* const kDigestMismatch = "הקובץ שהתקבל אינו תואם את החתימה — נמחק. נסו שוב.";
const char* const kIncomplete = "הקובץ שהתקבל קצר מהצפוי";

// A failure whose description goes into the operator's failure text.
struct InstallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file is not the model: deleted, and the host that served it has failed.
struct DigestMismatch : InstallError {
    DigestMismatch() : InstallError(kDigestMismatch) {}
};

struct Cancelled {};

std::string errnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // A failure to close is of no consequence here: the digest check reads the file back.
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw InstallError(errnoText("cannot write the model file", errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::int64_t sizeOrZero(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

} // namespace

std::string describe(const ModelInstallState& state) {
    switch (state.kind) {
    case ModelInstallState::Case::notInstalled:
        return "notInstalled";
    case ModelInstallState::Case::downloading:
        return "downloading(" + std::to_string(state.progress) + ")";
    case ModelInstallState::Case::importing:
        return "importing";
    case ModelInstallState::Case::verifying:
        return "verifying";
    case ModelInstallState::Case::installed:
        return "installed";
    case ModelInstallState::Case::failed:
        return "failed(" + state.message + ")";
    }
    return "?";
}

// ---- Local copies -----------------------------------------------------------------------------------

fs::path xdgUserDir(const fs::path& home, const fs::path& configHome, const std::string& name,
                    const std::string& fallback) {
    std::ifstream in(configHome / "user-dirs.dirs");
    const std::string key = "XDG_" + name + "_DIR=";
    std::string line;
    while (in && std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
        if (fs::path(value).is_absolute()) return value;
    }
    return home / fallback;
}

LocalModelPlaces LocalModelPlaces::current() {
    const passwd* pw = getpwuid(getuid());
    fs::path home;
    if (const char* h = std::getenv("HOME"); h && *h)
        home = h;
    else if (pw && pw->pw_dir)
        home = pw->pw_dir;
    fs::path configHome;
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c && fs::path(c).is_absolute())
        configHome = c;
    else
        configHome = home / ".config";
    std::string user;
    if (const char* u = std::getenv("USER"); u && *u)
        user = u;
    else if (pw && pw->pw_name)
        user = pw->pw_name;
    return forUser(home, configHome, user);
}

LocalModelPlaces LocalModelPlaces::forUser(const fs::path& home, const fs::path& configHome,
                                           const std::string& user, const fs::path& systemRoot) {
    LocalModelPlaces places;
    places.downloads = xdgUserDir(home, configHome, "DOWNLOAD", "Downloads");
    places.desktop = xdgUserDir(home, configHome, "DESKTOP", "Desktop");
    // Desktops mount media per user; by hand they go to /mnt or /media, often straight there.
    if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..") {
        places.mediaRoots.push_back(systemRoot / "media" / user);
        places.mediaRoots.push_back(systemRoot / "run" / "media" / user);
    }
    places.mediaRoots.push_back(systemRoot / "media");
    places.mediaRoots.push_back(systemRoot / "mnt");
    return places;
}

// ---- Installer --------------------------------------------------------------------------------------

ModelInstaller::ModelInstaller(const fs::path& dataDirectory, TranscriptionModel model,
                               ModelDownloadOptions options)
    : model_(std::move(model)), options_(std::move(options)), directory_(dataDirectory / "transcription") {
    std::error_code ec;
    fs::create_directories(directory_, ec); // a failure shows up in the later file operations
    if (fs::exists(installedModelURL(), ec)) state_ = ModelInstallState::installed();
}

ModelInstaller::~ModelInstaller() {
    closing_ = true;
    {
        std::lock_guard guard(lock_);
        if (downloadTask_) downloadTask_->cancelled = true;
        if (lastTask_) lastTask_->cancelled = true;
        downloadTask_.reset();
    }
    std::lock_guard guard(threadsLock_);
    for (auto& [thread, task] : threads_) {
        task->cancelled = true;
        if (thread.joinable()) thread.join();
    }
}

ModelInstallState ModelInstaller::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

bool ModelInstaller::isInstalled() const {
    std::error_code ec;
    return fs::exists(installedModelURL(), ec);
}

void ModelInstaller::setState(const Task& task, ModelInstallState state) {
    std::lock_guard guard(lock_);
    // A task that a newer one has replaced no longer speaks for the installer, and a cancelled download
    // must not bring back a progress figure after `cancelDownload()` has cleared it.
    if (task.generation != generation_) return;
    if (state.kind == ModelInstallState::Case::downloading && task.cancelled) return;
    state_ = std::move(state);
}

void ModelInstaller::joinFinishedThreads() {
    std::lock_guard guard(threadsLock_);
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->second->finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
            it->first.get_id() != std::this_thread::get_id()) {
            it->first.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

void ModelInstaller::launch(const std::shared_ptr<Task>& task, std::function<void()> body,
                            OnChange onChange) {
    std::shared_ptr<Task> previous;
    {
        std::lock_guard guard(lock_);
        previous = lastTask_;
        lastTask_ = task;
    }
    task->finished = task->done.get_future().share();
    std::thread thread([this, task, previous, body = std::move(body), onChange = std::move(onChange)] {
        // A cancelled task may still be finishing its last block: never let two tasks touch the files.
        if (previous) previous->finished.wait();
        if (!closing_) body();
        {
            std::lock_guard guard(lock_);
            if (downloadTask_ == task) downloadTask_.reset();
        }
        if (onChange) {
            try {
                onChange();
            } catch (const std::exception& e) {
                log::engine()->warn("model installer: change callback failed: {}", e.what());
            }
        }
        task->done.set_value();
    });
    std::lock_guard guard(threadsLock_);
    threads_.emplace_back(std::move(thread), task);
}

void ModelInstaller::startDownload(OnChange onChange) {
    joinFinishedThreads();
    auto task = std::make_shared<Task>();
    {
        std::lock_guard guard(lock_);
        if (downloadTask_) return;
        if (isInstalled()) return;
        state_ = ModelInstallState::downloading(0);
        task->generation = ++generation_;
        downloadTask_ = task;
    }
    launch(
        task, [this, task, onChange] { runDownload(*task, onChange); }, onChange);
}

void ModelInstaller::cancelDownload() {
    std::lock_guard guard(lock_);
    if (downloadTask_) downloadTask_->cancelled = true;
    downloadTask_.reset();
    if (state_.kind == ModelInstallState::Case::downloading) state_ = ModelInstallState::notInstalled();
}

void ModelInstaller::importModel(const fs::path& source, OnChange onChange) {
    joinFinishedThreads();
    auto task = std::make_shared<Task>();
    {
        std::lock_guard guard(lock_);
        if (downloadTask_) return;
        state_ = ModelInstallState::importing();
        task->generation = ++generation_;
        downloadTask_ = task;
    }
    launch(
        task, [this, task, source] { runImport(*task, source); }, std::move(onChange));
}

void ModelInstaller::removeModel() {
    cancelDownload();
    std::error_code ec;
    fs::remove(installedModelURL(), ec);
    fs::remove(partialURL(), ec);
    std::lock_guard guard(lock_);
    state_ = ModelInstallState::notInstalled();
}

std::optional<fs::path> ModelInstaller::scanForLocalModel() const {
    return scanForLocalModel(LocalModelPlaces::current());
}

std::optional<fs::path> ModelInstaller::scanForLocalModel(const LocalModelPlaces& places) const {
    std::vector<fs::path> candidates{places.downloads / model_.fileName, places.desktop / model_.fileName,
                                     places.downloads / "ggml-model.bin"};
    for (const auto& root : places.mediaRoots) {
        candidates.push_back(root / model_.fileName);
        candidates.push_back(root / "ggml-model.bin");
        std::error_code ec;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        // Directory order is arbitrary on Linux; sorted, the choice is the same every time.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            candidates.push_back(entry / model_.fileName);
            candidates.push_back(entry / "ggml-model.bin");
        }
    }
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string ModelInstaller::sha256(const fs::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw InstallError(errnoText("cannot open " + file.filename().string(), errno));
    Sha256Stream digest;
    std::vector<std::uint8_t> block(kDigestBlock);
    for (;;) {
        ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw InstallError(errnoText("cannot read " + file.filename().string(), errno));
        }
        if (n == 0) break;
        digest.update(ByteView(block.data(), static_cast<std::size_t>(n)));
    }
    auto value = digest.finish();
    return hexLower(value);
}

void ModelInstaller::finalizePartial(Task& task) {
    setState(task, ModelInstallState::verifying());
    const std::string digest = sha256(partialURL());
    std::error_code ec;
    if (digest != model_.sha256) {
        fs::remove(partialURL(), ec);
        throw DigestMismatch();
    }
    fs::remove(installedModelURL(), ec);
    fs::rename(partialURL(), installedModelURL(), ec);
    if (ec) throw InstallError("cannot install the model file: " + ec.message());
    setState(task, ModelInstallState::installed());
}

void ModelInstaller::runDownload(Task& task, const OnChange& onChange) {
    try {
        // A partial file that already holds every byte is verified as it is: asking for the range past
        // its end only gets an error answer and would keep the download failing. When it is not the model
        // it is deleted and the hosts are asked for the whole file.
        if (model_.bytes > 0 && sizeOrZero(partialURL()) >= model_.bytes) {
            if (!verifyAndInstall(task)) return; // installed
            setState(task, ModelInstallState::downloading(0));
            if (onChange) onChange();
        }
        // The same address twice would only fetch the same bytes again.
        std::vector<const std::string*> hosts;
        for (const std::string* url : {&model_.downloadURL, &model_.fallbackURL})
            if (!url->empty() &&
                std::none_of(hosts.begin(), hosts.end(), [&](auto* h) { return *h == *url; }))
                hosts.push_back(url);
        std::string lastError = kServerError;
        for (const std::string* url : hosts) {
            auto failure = downloadFrom(*url, task, onChange);
            if (!failure) return;
            log::engine()->warn("model download from {} failed: {}", *url, failure->description);
            lastError = failure->description;
        }
        throw InstallError(lastError);
    } catch (const Cancelled&) {
        setState(task, ModelInstallState::notInstalled());
    } catch (const std::exception& e) {
        log::engine()->warn("model download failed: {}", e.what());
        setState(task, ModelInstallState::failed(std::string(kDownloadFailed) + e.what() + kDownloadRetry));
    }
}

// Fetches the rest of the file from one host and installs it. A host that cannot be reached, answers with
// an error or serves a file of the wrong length or digest has failed: the next one is tried. A transfer
// that breaks off, a write error or a cancellation ends the whole download (thrown).
std::optional<ModelInstaller::HostFailure> ModelInstaller::downloadFrom(const std::string& url, Task& task,
                                                                        const OnChange& onChange) {
    FileDescriptor file;
    const std::int64_t offset = sizeOrZero(partialURL());
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kWriteBlock + 64 * 1024);
    std::int64_t written = 0;
    auto lastReport = std::chrono::steady_clock::now();
    bool opened = false;
    bool pastTheEnd = false;
    bool tooLong = false;

    auto flush = [&] {
        writeAll(file.get(), buffer.data(), buffer.size());
        written += static_cast<std::int64_t>(buffer.size());
        buffer.clear();
    };

    http::StreamRequest request;
    request.url = url;
    if (offset > 0) request.rangeStart = offset;
    request.idleTimeout = options_.idleTimeout;
    request.caFile = options_.caFile;
    request.shouldCancel = [&] { return task.cancelled.load(); };
    request.onResponse = [&](long status) {
        if (status == 416 && offset > 0) {
            // The host has nothing past our partial file: its file is no longer than ours.
            opened = true;
            pastTheEnd = true;
            return false;
        }
        if (status < 200 || status > 299) return false;
        opened = true;
        std::error_code ec;
        // Any answer but 206 to a resumed request is the whole file: start over.
        if (status != 206 && offset >= 1) fs::remove(partialURL(), ec);
        file = FileDescriptor(::open(partialURL().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!file) throw InstallError(errnoText("cannot open the partial file", errno));
        off_t end = ::lseek(file.get(), 0, SEEK_END);
        written = end < 0 ? 0 : static_cast<std::int64_t>(end);
        // The report interval counts from the moment data can flow, not from the first request.
        lastReport = std::chrono::steady_clock::now();
        return true;
    };
    request.onData = [&](ByteView data) {
        // More than the model's size is not the model: no need to fetch the rest of it.
        if (model_.bytes > 0 &&
            written + static_cast<std::int64_t>(buffer.size() + data.size()) > model_.bytes) {
            tooLong = true;
            return false;
        }
        buffer.insert(buffer.end(), data.begin(), data.end());
        if (buffer.size() >= kWriteBlock) {
            flush();
            auto now = std::chrono::steady_clock::now();
            if (now - lastReport > options_.progressInterval) {
                lastReport = now;
                double progress =
                    model_.bytes > 0 ? static_cast<double>(written) / static_cast<double>(model_.bytes) : 0;
                setState(task, ModelInstallState::downloading(std::min(progress, 0.999)));
                if (onChange) onChange();
            }
            if (task.cancelled) throw Cancelled{};
        }
        return true;
    };

    http::StreamResult result = http::stream(request);
    if (!opened) {
        if (result.cancelled) throw Cancelled{};
        return HostFailure{result.responded ? kServerError : result.error};
    }
    if (tooLong) {
        file.reset();
        std::error_code ec;
        fs::remove(partialURL(), ec);
        return HostFailure{kDigestMismatch};
    }
    if (!pastTheEnd) {
        if (!result.completed) {
            if (result.cancelled) throw Cancelled{};
            throw InstallError(result.error);
        }
        flush();
    }
    file.reset();
    // A short file stays: the next host (or the next download) goes on from its end.
    if (model_.bytes > 0 && sizeOrZero(partialURL()) < model_.bytes) return HostFailure{kIncomplete};
    auto failure = verifyAndInstall(task);
    if (failure) {
        setState(task, ModelInstallState::downloading(0));
        if (onChange) onChange();
    }
    return failure;
}

// Verifies "model.bin.partial" and installs it; a file that is not the model is deleted and reported.
// Read and rename failures are thrown.
std::optional<ModelInstaller::HostFailure> ModelInstaller::verifyAndInstall(Task& task) {
    try {
        finalizePartial(task);
        return std::nullopt;
    } catch (const DigestMismatch&) {
        return HostFailure{kDigestMismatch};
    }
}

void ModelInstaller::runImport(Task& task, const fs::path& source) {
    try {
        std::error_code ec;
        fs::remove(partialURL(), ec);
        fs::copy_file(source, partialURL(), fs::copy_options::overwrite_existing, ec);
        if (ec) throw InstallError(ec.message());
        finalizePartial(task);
    } catch (const std::exception& e) {
        log::engine()->warn("model import failed: {}", e.what());
        setState(task, ModelInstallState::failed(std::string(kImportFailed) + e.what()));
    }
}

} // namespace ov
