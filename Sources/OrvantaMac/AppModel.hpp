#pragma once

// The station application's model: it boots the show server (identity check, store, pairing code, demo
// show, media engine, show engine, control server with the server identity, advertising, console outputs,
// transcription) and stops it in order. The desktop window will observe it; today the headless station
// prints what it reports.
//
// The model belongs to one thread, its owner (the main thread of the application). The boot never blocks
// that thread: what waits (files, key generation, sockets, JACK, the engine's start) runs on a worker
// thread of the model's own, and what the engine answers comes back on the engine's strand; each result is
// posted to the owner, which sets the state, reports it and goes on to the next step. Every observer call
// and every change of the model's state happens on the owner's thread.

#include "OVDomain/DeploymentIdentity.hpp"
#include "OVDomain/ShowConfig.hpp"
#include "OVFoundation/Time.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"

#include "OrvantaMac/WorkerThread.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ov {

class ConsoleManager;
class ControlServer;
class MediaEngine;
class ServiceAdvertiser;
class ShowStore;
class TranscriptionService;

// Where and how the station boots. The executable passes the build's identity and the user's data
// directory; tests move the data directory and ask for free ports.
struct BootOptions {
    DeploymentIdentity identity = DeploymentIdentity::release;
    // Empty: the user's data directory for the identity's flavour.
    std::optional<std::filesystem::path> dataDirectory;
    // Empty: the identity's ports. 0 asks for any free port.
    std::optional<std::uint16_t> controlPort;
    std::optional<std::uint16_t> mediaPort;
    bool noiseSuppression = true;
    // The development flavour's fixed pairing code.
    std::string devPairingCode = "739152";
    // Whether the control service is advertised on the local network.
    bool advertise = true;
    // Whether console outputs and transcription are brought up after the listener.
    bool consoles = true;
    bool transcription = true;
    // For tests: runs on the model's worker right before each step that waits there, with the step's name
    // ("store and engine", "engine start", "server identity", "listener", "transcription", "console
    // outputs"), so that a test can stop the model while that very step is under way.
    std::function<void(std::string_view step)> beforeWorkerStep;
};

// Runs a task on the owner's thread, after the tasks posted before it; callable from any thread. The
// headless station posts to its OwnerLoop, the desktop application to its event loop.
using PostToOwner = std::function<void(std::function<void()>)>;

// What the boot reports, in the order it happens, always on the owner's thread. An observer may call the
// model's shutdown() from inside a call, but must not destroy the model there.
class BootObserver {
public:
    virtual ~BootObserver() = default;
    virtual void bootStageChanged(const std::string& stage) = 0;
    virtual void startupErrorChanged(const std::string& error) = 0;
    // The listener is up and the pairing link is built.
    virtual void serverReady() = 0;
    // Something worth a line that is not a stage or an error (console outputs, transcription).
    virtual void notice(const std::string& text) = 0;
};

class AppModel {
public:
    // `postToOwner` must stay callable as long as the model lives, and as long as anything the model handed
    // a callback to (the show engine) lives: work that comes back late is posted through it and finds the
    // model gone or stopped. Construct the model on its owner's thread.
    AppModel(BootOptions options, BootObserver* observer, PostToOwner postToOwner);
    // Stops what still runs (shutdown) before the parts are released.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The data directory the options name: the given one, or the user's for the identity's flavour.
    static std::filesystem::path dataDirectoryFor(const BootOptions& options);

    // Boots the station and returns at once. The identity is checked here (a failure sets `startupError`,
    // creates nothing and ends the boot); then, each step on the worker or the engine and each result back
    // on the owner's thread: store, pairing code, demo show, media and show engines; engine start, control
    // server, show name, server identity, listener with advertising, pairing link; transcription and
    // console outputs. A failure of the server start sets `startupError`, shuts the engine down again and
    // leaves `serverRunning` false.
    //
    // `finished` runs on the owner's thread once the boot has ended, with the server running or with a
    // start-up error; never after shutdown() or once the model is gone. The boot runs once: a call while
    // it runs or after it ended starts nothing and only has its `finished` run when the boot ends (at once,
    // posted, when it already has); after an identity failure a new call checks again. Owner's thread only.
    void boot(std::function<void()> finished = {});
    // Stops everything in order: the boot step under way (waited for or cut short, and whatever it made
    // released), listener, devices (closed as the engine shuts down), engine, console outputs,
    // transcription. Waits for all of that. Safe to call more than once, at any point of the boot, and from
    // inside an observer call; after it the model reports nothing and a boot() starts nothing. Owner's
    // thread only.
    void shutdown();

    // Recomputes `pairingLink` from the control port, the key pin, the primary address, the pairing code
    // and the show's name. Does nothing before the server is up or without an IPv4 address.
    void rebuildPairingLink();

    const std::filesystem::path& dataDirectory() const { return dataDirectory_; }
    const DeploymentIdentity& identity() const { return options_.identity; }
    const std::string& bootStage() const { return bootStage_; }
    const std::optional<std::string>& startupError() const { return startupError_; }
    bool identityFailed() const { return identityFailed_; }
    // The boot has ended: the server runs, or a start-up error stopped it.
    bool bootFinished() const { return bootFinished_; }
    bool serverRunning() const { return serverRunning_; }
    const std::string& pairingCode() const { return pairingCode_; }
    std::uint16_t controlPort() const { return controlPort_; }
    std::uint16_t mediaPort() const { return mediaPort_; }
    const std::optional<std::string>& serverPin() const { return serverPin_; }
    const std::optional<std::string>& addressAtStart() const { return addressAtStart_; }
    const std::optional<std::string>& pairingLink() const { return pairingLink_; }
    const std::optional<ShowConfig>& show() const { return show_; }
    // Wrong pairing codes as the engine last told of them; none before the first.
    const std::optional<ShowEngine::PairingNotice>& pairingNotice() const { return pairingNotice_; }
    // The line the station reports for a pairing notice.
    static std::string pairingNoticeText(const ShowEngine::PairingNotice& told);
    const std::shared_ptr<ShowEngine>& engine() const { return engine_; }
    const std::shared_ptr<MediaEngine>& media() const { return media_; }
    const std::shared_ptr<ShowStore>& store() const { return store_; }

private:
    struct Life;
    struct EngineParts;
    struct IdentityParts;
    struct TranscriptionPlan;
    template <class T>
    struct Outcome;
    class InFlight;
    template <class T>
    class Handoff;

    // A task for the owner's thread that runs `step` only while the model lives and has not stopped.
    std::function<void()> whileLive(std::function<void()> step) const;
    static std::function<void()> whileLive(std::weak_ptr<Life> life, std::function<void()> step);
    // Runs `work`, the step named, on the worker and hands its value, or the text of what it threw, to `then`
    // on the owner's thread. What `work` made and `then` never took is released by shutdown().
    template <class T>
    void offload(const char* step, std::function<T()> work, std::function<void(Outcome<T>)> then);
    // Calls an engine operation through `ask` with a callback: the engine's answer goes to `then` on the
    // owner's thread. An answer the engine drops without calling brings `failed` there instead, and so does
    // a throw from `ask` itself (at once, with its text).
    template <class... R>
    void askEngine(const std::type_identity_t<std::function<void(std::function<void(R...)>)>>& ask,
                   std::type_identity_t<std::function<void(R...)>> then,
                   std::function<void(const std::string&)> failed);

    // Each reports and says whether the boot may go on (false once an observer stopped the model).
    bool setStage(const std::string& stage);
    bool setStartupError(const std::string& error);
    bool notice(const std::string& text);

    // The steps of the boot, one per result that comes back, in order.
    void adoptEngine(Outcome<EngineParts> parts);
    void engineStarted(Outcome<std::uint16_t> port);
    void showRead(ShowConfig show);
    void identityLoaded(Outcome<IdentityParts> identity);
    void listening(Outcome<std::uint16_t> port);
    void startTranscription();
    void transcriptionPlanned(Outcome<TranscriptionPlan> plan);
    void transcriptionAttached();
    void startConsoles();
    void consolesMade(Outcome<std::shared_ptr<ConsoleManager>> manager);
    // The server start failed: report it, let the engine go and end the boot.
    void failServer(const std::string& error);
    void finishBoot();

    BootOptions options_;
    BootObserver* observer_;
    PostToOwner postToOwner_;
    std::filesystem::path dataDirectory_;
    // Continuations hold it weakly: gone with the model; marked stopped by shutdown(), after which nothing
    // of the boot goes on.
    std::shared_ptr<Life> life_;

    std::string bootStage_;
    std::optional<std::string> startupError_;
    bool identityFailed_ = false;
    bool booting_ = false;
    bool bootFinished_ = false;
    std::vector<std::function<void()>> whenFinished_;
    std::string pairingCode_ = "------";
    std::optional<std::string> panelTheme_;
    std::optional<ShowConfig> show_;
    std::optional<ShowEngine::PairingNotice> pairingNotice_;

    std::shared_ptr<ShowStore> store_;
    std::shared_ptr<MediaEngine> media_;
    std::shared_ptr<ShowEngine> engine_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    // The control server from its creation until its listener is up; then `controlServer_`.
    std::shared_ptr<ControlServer> startingServer_;
    std::shared_ptr<ControlServer> controlServer_;
    std::shared_ptr<ConsoleManager> consoleManager_;
    std::shared_ptr<TranscriptionService> transcription_;

    std::uint16_t controlPort_ = 0;
    std::uint16_t mediaPort_ = 0;
    std::optional<std::string> serverPin_;
    bool serverRunning_ = false;
    std::optional<SystemTime> serverStartedAt_;
    std::optional<std::string> addressAtStart_;
    std::optional<std::string> pairingLink_;

    // The result of the worker's step under way, until the owner takes it.
    std::shared_ptr<InFlight> inFlight_;
    // Declared last, so that they are joined before anything they use is released.
    WorkerThread worker_;
    // The speech server's start takes seconds; it must not hold up the rest of the boot.
    WorkerThread transcriptionStarter_;
};

} // namespace ov
