#pragma once

// The station application's model: it boots the show server (identity check, store, pairing code, demo
// show, media engine, show engine, control server with the server identity, advertising, console outputs,
// transcription) and stops it in order. The desktop window will observe it; today the headless station
// prints what it reports.

#include "OVDomain/DeploymentIdentity.hpp"
#include "OVDomain/ShowConfig.hpp"
#include "OVFoundation/Time.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ov {

class ConsoleManager;
class ControlServer;
class MediaEngine;
class ServiceAdvertiser;
class ShowEngine;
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
};

// What the boot reports, in the order it happens. Called on the thread that boots.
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
    AppModel(BootOptions options, BootObserver* observer);
    // Stops what still runs (shutdown) before the parts are released.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The data directory the options name: the given one, or the user's for the identity's flavour.
    static std::filesystem::path dataDirectoryFor(const BootOptions& options);

    // The synchronous boot: identity check, store, pairing code, demo show, media and show engines. Runs
    // once: a second call does nothing while the engine exists. An identity failure sets `startupError`
    // and creates nothing.
    void boot();
    // The server start that follows the boot: engine start, control server, server identity, listener with
    // advertising, pairing link, console outputs, transcription. Blocks up to a few seconds. A failure sets
    // `startupError`, shuts the engine down again and leaves `serverRunning` false.
    void startServer();
    // Stops everything in order: listener, devices (closed as the server shuts down), engine, console
    // outputs, transcription. Safe to call more than once.
    void shutdown();

    // Recomputes `pairingLink` from the control port, the key pin, the primary address, the pairing code
    // and the show's name. Does nothing before the server is up or without an IPv4 address.
    void rebuildPairingLink();

    const std::filesystem::path& dataDirectory() const { return dataDirectory_; }
    const DeploymentIdentity& identity() const { return options_.identity; }
    const std::string& bootStage() const { return bootStage_; }
    const std::optional<std::string>& startupError() const { return startupError_; }
    bool identityFailed() const { return identityFailed_; }
    bool serverRunning() const { return serverRunning_; }
    const std::string& pairingCode() const { return pairingCode_; }
    std::uint16_t controlPort() const { return controlPort_; }
    std::uint16_t mediaPort() const { return mediaPort_; }
    const std::optional<std::string>& serverPin() const { return serverPin_; }
    const std::optional<std::string>& addressAtStart() const { return addressAtStart_; }
    const std::optional<std::string>& pairingLink() const { return pairingLink_; }
    const std::optional<ShowConfig>& show() const { return show_; }
    const std::shared_ptr<ShowEngine>& engine() const { return engine_; }
    const std::shared_ptr<ShowStore>& store() const { return store_; }

private:
    void setStage(const std::string& stage);
    void setStartupError(const std::string& error);
    void notice(const std::string& text);
    void settlePairingCode();
    void startConsoles();
    void startTranscription();

    BootOptions options_;
    BootObserver* observer_;
    std::filesystem::path dataDirectory_;

    std::string bootStage_;
    std::optional<std::string> startupError_;
    bool identityFailed_ = false;
    std::string pairingCode_ = "------";
    std::optional<std::string> panelTheme_;
    std::optional<ShowConfig> show_;

    std::shared_ptr<ShowStore> store_;
    std::shared_ptr<MediaEngine> media_;
    std::shared_ptr<ShowEngine> engine_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    std::unique_ptr<ControlServer> controlServer_;
    std::shared_ptr<ConsoleManager> consoleManager_;
    std::shared_ptr<TranscriptionService> transcription_;
    std::thread transcriptionStarter_;

    std::uint16_t controlPort_ = 0;
    std::uint16_t mediaPort_ = 0;
    std::optional<std::string> serverPin_;
    bool serverRunning_ = false;
    bool stopped_ = false;
    std::optional<SystemTime> serverStartedAt_;
    std::optional<std::string> addressAtStart_;
    std::optional<std::string> pairingLink_;
};

} // namespace ov
