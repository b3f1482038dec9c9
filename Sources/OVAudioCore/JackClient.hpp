#pragma once

// Our one way into the JACK server: an owned client handle that never starts a server of its own. Only
// the server's console code and the station's own audio include this header; nothing else sees a JACK type.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ov {

// One JACK client, closed when the object goes. Every call here is a JACK call: never make one on a
// thread of JACK's (a callback), only on threads of ours. Any thread of ours may call.
//
// When the server goes away its clients live on as husks that must still be closed, and libjack is
// fragile with them: the next client open of the process frees the husks behind their owners' backs,
// and closing a husk unmaps shared memory that queries through the other clients still read. So, for the
// whole process: once any client has had the shutdown notice every client opened before it counts as a
// husk and its calls fail without reaching JACK; no client opens while a husk is still open; a close
// never overlaps a call; and a husk is closed only once libjack's own thread has left the path that
// delivered its shutdown notice (closing cancels that thread, and cancelled there it leaves a libjack
// mutex locked for ever, hanging the close). Owners close their clients soon after `isShutDown` turns
// true; closing a husk may take a moment.
//
// Closing a client ends libjack's threads of it (the process thread and the notification thread) with an
// asynchronous cancel, which strikes wherever the thread is. Every callback given here therefore runs with
// cancellation held off: a cancel that comes meanwhile takes effect as the callback returns, so a close
// waits for a callback in progress (none of ours blocks) and never cuts one off.
class JackClient {
public:
    // The rate every JACK client of ours needs: JACK does not resample.
    static constexpr std::uint32_t requiredSampleRate = 48000;

    // Called from JACK's shutdown notice, which runs like a signal handler: set flags, write to a pipe.
    using ShutdownHook = void (*)(void* arg);

    struct OpenOptions {
        std::string serverName; // empty: the default server ($JACK_DEFAULT_SERVER or "default")
        bool exactName = false; // fail rather than take a numbered variant of a name in use
    };

    // Opens a client named after `name` (JACK makes it unique) without ever starting a server. None when
    // no server runs, said once in the log until a server is found again; none also while a husk of ours
    // is still open.
    static std::unique_ptr<JackClient> open(const std::string& name);
    static std::unique_ptr<JackClient> open(const std::string& name, const OpenOptions& options);

    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    // The server went away under this client (or under another one of ours): only closing it is left.
    bool isShutDown() const;
    // Set before activation; runs after the client has been marked shut down.
    void setShutdownHook(ShutdownHook hook, void* arg);

    // The calls we make. On a husk each fails (false, null, empty, 0) without reaching JACK.
    // The name the server gave us, the prefix of our port names.
    std::string name() const;
    std::uint32_t sampleRate() const;
    // Full names of the physical audio playback ports ("system:playback_1", ...), in the server's order.
    std::vector<std::string> physicalPlaybackPorts() const;
    // Full names of the physical audio capture ports ("system:capture_1", ...), in the server's order.
    std::vector<std::string> physicalCapturePorts() const;
    jack_port_t* registerPort(const std::string& shortName, unsigned long flags);
    std::string portName(const jack_port_t* port) const;
    // Before activation. The callbacks run on libjack's threads, cancellation held off (see above).
    bool setProcessCallback(JackProcessCallback callback, void* arg);
    bool setRegistrationCallbacks(JackPortRegistrationCallback ports, JackClientRegistrationCallback clients,
                                  void* arg);
    bool activate();
    // An existing connection counts as made.
    bool connect(const std::string& source, const std::string& destination);
    bool isConnected(const jack_port_t* port, const std::string& otherPort) const;

private:
    JackClient(jack_client_t* client, std::uint64_t epoch) : client_(client), epoch_(epoch) {}
    // What libjack calls; each calls the owner's callback with cancellation held off.
    static void onShutdown(void* arg);
    static int onProcess(jack_nframes_t frames, void* arg);
    static void onPortRegistration(jack_port_id_t port, int registered, void* arg);
    static void onClientRegistration(const char* name, int registered, void* arg);

    void awaitNoticeSettled() const;
    std::vector<std::string> physicalPorts(unsigned long direction) const;

    jack_client_t* const client_;
    const std::uint64_t epoch_; // the server's life it was opened in
    std::atomic<bool> shutDown_{false};
    std::atomic<std::int64_t> noticeNs_{0}; // CLOCK_MONOTONIC of our own shutdown notice
    std::atomic<ShutdownHook> hook_{nullptr};
    std::atomic<void*> hookArg_{nullptr};
    // The owner's callbacks. Set before activation; atomic, as libjack's notification thread, which reads
    // them, runs from the open on.
    std::atomic<JackProcessCallback> process_{nullptr};
    std::atomic<void*> processArg_{nullptr};
    std::atomic<JackPortRegistrationCallback> portRegistration_{nullptr};
    std::atomic<JackClientRegistrationCallback> clientRegistration_{nullptr};
    std::atomic<void*> registrationArg_{nullptr};
};

// The device part of a full port name: the text before the first ':'.
std::string jackPortPrefix(const std::string& portName);

} // namespace ov
