#pragma once

// Where and how the station boots, and what the model asks of its surroundings. The executable passes the
// build's identity and the user's data directory; tests move the data directory, ask for free ports and
// answer the dialogs themselves.

#include "OVDomain/DeploymentIdentity.hpp"
#include "OVFoundation/Time.hpp"
#include "OVServerKit/Engine/EngineTiming.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// Asks the operator for a file. The desktop shows a file dialog; the headless station and tests answer
// on their own. The answer may come later, on the main thread; none means cancelled.
class FileDialogProvider {
public:
    struct Request {
        // The dialog's title, looked up by the caller.
        std::string title;
        // Save: the proposed file name. Open: empty.
        std::string proposedName;
        // Extensions without the dot ("tovx", "csv"); empty: any file.
        std::vector<std::string> extensions;
    };
    using Answer = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~FileDialogProvider() = default;
    virtual void chooseFileToSave(Request request, Answer answer) = 0;
    virtual void chooseFileToOpen(Request request, Answer answer) = 0;
};

// Tells the operator something, or asks a yes/no question. The answer may come later, on the main thread.
class AlertProvider {
public:
    struct Alert {
        std::string title;
        std::string text;
        // Button texts; a question has both, a notice only the first.
        std::string confirm;
        std::string cancel;
        // The confirming button destroys or replaces something: drawn as such, and never the default.
        bool destructive = false;
    };

    virtual ~AlertProvider() = default;
    virtual void inform(Alert alert) = 0;
    // True when the operator confirmed.
    virtual void ask(Alert alert, std::function<void(bool)> answer) = 0;
};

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
    // The control server listens on 127.0.0.1 only (tests); the station listens on every IPv4 address.
    bool loopbackOnly = false;
    // Whether console outputs and transcription are brought up after the listener.
    bool consoles = true;
    bool transcription = true;
    // Whether the computer's own talk station joins the server once it listens.
    bool station = true;
    // No window: nobody can ask for the station's reconnect after the server refused it or gave its role
    // to another device, so the model tries again on its own: first after `stationRetryFirst`, each
    // further try after twice the wait before, at most `stationRetryLongest`, and from the first wait
    // again once a join went through. With a window the operator reconnects.
    bool headless = false;
    std::chrono::milliseconds stationRetryFirst{5000};
    std::chrono::milliseconds stationRetryLongest{60000};
    // While another device holds the production role, the station waits beside it and asks to join again
    // this often, so that it takes the role within moments of it coming free (with or without a window).
    std::chrono::milliseconds stationLobbyRetry{3000};
    // The level meters are read only while something draws them: off for the headless station.
    bool meterLoop = true;
    // The show engine's timeouts; empty: the station's own. Tests shorten the waits they sit through (a
    // hand-over question's lifetime, the lobby); the executable never sets them.
    std::optional<EngineTiming> engineTiming;

    // The wall clock of the times the model shows and stores; the system clock when empty. The loops keep
    // their own monotonic timers: tests drive them through the model's tick functions.
    std::function<SystemTime()> clock;
    // Not owned; they must outlive the model. None: every file choice counts as cancelled, every question
    // as declined, and notices go to the log only.
    FileDialogProvider* fileDialogs = nullptr;
    AlertProvider* alerts = nullptr;

    // For tests: runs on the model's worker right before each step that waits there, with the step's name
    // ("store and engine", "engine start", "server identity", "listener", "transcription", "console
    // outputs"), so that a test can stop the model while that very step is under way.
    std::function<void(std::string_view step)> beforeWorkerStep;
};

} // namespace ov
