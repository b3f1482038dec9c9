#include "OVServerKit/Media/ConsoleManager.hpp"

#include "OVAudioCore/JackClient.hpp"
#include "OVFoundation/Json.hpp"
#include "OVFoundation/Log.hpp"
#include "OVPersistence/ShowStore.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Media/ConsoleOutput.hpp"

#include <algorithm>
#include <cmath>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace ov {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// How long the destructor waits for the media engine to finish a tick without our sinks.
constexpr auto kDrainLimit = 2s;
// While a batch waits only for a tick, we look again this often.
constexpr auto kTickPoll = 10ms;
// While the media engine lags behind our sinks (it refused a list), the worker offers them this often.
constexpr auto kPushRetry = 1s;
// How often the destructor offers the empty list again when the engine refused it.
constexpr auto kFinalPushRetry = 20ms;

const AudioOutputDevice* findDevice(const std::vector<AudioOutputDevice>& devices, const std::string& uid) {
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const AudioOutputDevice& d) { return d.uid == uid; });
    return it == devices.end() ? nullptr : &*it;
}

bool sharesRole(const std::vector<std::string>& roleIds, const std::set<std::string>& targets) {
    return std::any_of(roleIds.begin(), roleIds.end(),
                       [&](const std::string& r) { return targets.count(r) > 0; });
}

} // namespace

// ---- Private types -------------------------------------------------------------------------------------

struct ConsoleManager::FeedbackSuppressor {
    explicit FeedbackSuppressor(ac_fbk* handle) : raw(handle) {}
    ~FeedbackSuppressor() { ac_fbk_destroy(raw); }
    FeedbackSuppressor(const FeedbackSuppressor&) = delete;
    FeedbackSuppressor& operator=(const FeedbackSuppressor&) = delete;
    ac_fbk* const raw;
};

// What left the manager's tables, kept until no tick of the media engine can still use it.
struct ConsoleManager::Retired {
    std::vector<std::shared_ptr<void>> items;
    Clock::time_point due;
    std::uint64_t tickMark = 0; // completedTicks() read after the sinks without these items were applied
};

// Notices from the JACK monitor client. Its callbacks run on JACK's threads, where no JACK call may be
// made, and the shutdown notice runs like a signal handler: they only set flags and wake our worker
// through an eventfd (a write is async-signal-safe).
struct ConsoleManager::MonitorEvents {
    MonitorEvents() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd < 0) throw std::system_error(errno, std::system_category(), "eventfd");
    }
    ~MonitorEvents() { close(fd); }
    MonitorEvents(const MonitorEvents&) = delete;
    MonitorEvents& operator=(const MonitorEvents&) = delete;

    const int fd;
    std::atomic<bool> devicesChanged{false};
    std::atomic<bool> serverLost{false};
    std::atomic<bool> retryNow{false};

    void post() const {
        const std::uint64_t one = 1;
        ssize_t written = write(fd, &one, sizeof one);
        (void)written; // a full counter already wakes the worker
    }

    static void onPortRegistration(jack_port_id_t, int, void* arg) {
        auto* events = static_cast<MonitorEvents*>(arg);
        events->devicesChanged.store(true);
        events->post();
    }
    static void onClientRegistration(const char*, int, void* arg) {
        auto* events = static_cast<MonitorEvents*>(arg);
        events->devicesChanged.store(true);
        events->post();
    }
    static void onShutdown(void* arg) {
        auto* events = static_cast<MonitorEvents*>(arg);
        events->serverLost.store(true);
        events->post();
    }
};

// ---- Construction --------------------------------------------------------------------------------------

ConsoleManager::ConsoleManager(std::shared_ptr<MediaEngine> media, std::shared_ptr<ShowStore> store)
    : ConsoleManager(std::move(media), std::move(store), Options{}) {}

ConsoleManager::ConsoleManager(std::shared_ptr<MediaEngine> media, std::shared_ptr<ShowStore> store,
                               Options options)
    : media_(std::move(media)), store_(std::move(store)), options_(options),
      events_(std::make_unique<MonitorEvents>()) {
    if (!media_) throw std::invalid_argument("ConsoleManager needs a media engine");
    if (store_) {
        if (auto text = readConsoleBuses(*store_))
            if (auto list = ConsoleBus::decodeList(*text)) buses_ = std::move(*list);
    }
    openMonitor();
    if (store_) {
        if (auto text = readVoiceEq(*store_)) {
            try {
                media_->updateVoiceEq(json::decodeText<MediaEngine::VoiceEqSettings>(*text));
            } catch (const json::DecodeError&) {
                // An unreadable value counts as absent: the media engine keeps its defaults.
            }
        }
    }
    {
        std::lock_guard rebuild(rebuildLock_);
        rebuildOutputs(false);
    }
    worker_ = std::thread([this] { workerLoop(); });
}

ConsoleManager::~ConsoleManager() {
    stopping_.store(true);
    wakeWorker();
    if (worker_.joinable()) worker_.join();
    // The media engine gets an empty sink list before anything of ours is freed.
    shutdown();
    // Refused: the engine still feeds our sinks. Memory may come free again; offer it for a while.
    for (const auto deadline = Clock::now() + kDrainLimit; pushFailed_.load() && Clock::now() < deadline;) {
        std::this_thread::sleep_for(kFinalPushRetry);
        pushSinks();
    }
    drainReleases();
    std::lock_guard push(pushLock_);
    if (held_.empty()) return;
    // The engine may go on writing into these rings: left allocated rather than freed under it.
    log::console()->error("The media engine kept our console sinks; keeping {} console buffers allocated",
                          held_.size());
    [[maybe_unused]] auto* kept = new std::vector<std::shared_ptr<void>>(std::move(held_));
    held_.clear();
}

// ---- Operations ----------------------------------------------------------------------------------------

std::vector<AudioOutputDevice> ConsoleManager::availableDevices() const {
    return scanDevices().devices;
}

JackServerState ConsoleManager::jackServer() const {
    return scanDevices().server;
}

std::vector<ConsoleBus> ConsoleManager::buses() const {
    std::lock_guard guard(lock_);
    return buses_;
}

void ConsoleManager::setOnDevicesChanged(std::function<void()> callback) {
    std::lock_guard guard(callbackLock_);
    onDevicesChanged_ = std::move(callback);
}

void ConsoleManager::setBuses(std::vector<ConsoleBus> buses) {
    {
        std::lock_guard guard(lock_);
        buses_ = std::move(buses);
    }
    persistBuses();
    std::lock_guard rebuild(rebuildLock_);
    rebuildOutputs(true);
}

void ConsoleManager::setBusGain(const std::string& busId, double gainDb) {
    // A gain that is not a number could never be stored again (JSON has no NaN): refuse it here.
    if (std::isnan(gainDb)) return;
    {
        std::lock_guard guard(lock_);
        auto it =
            std::find_if(buses_.begin(), buses_.end(), [&](const ConsoleBus& b) { return b.id == busId; });
        if (it == buses_.end()) return;
        it->gainDb = std::clamp(gainDb, -60.0, 12.0);
    }
    persistBuses();
    pushSinks();
}

void ConsoleManager::setBusMuted(const std::string& busId, bool muted) {
    try {
        std::lock_guard guard(lock_);
        if (muted)
            mutedBusIds_.insert(busId);
        else
            mutedBusIds_.erase(busId);
    } catch (const std::exception& e) {
        log::console()->error("Cannot change the mute of console bus {}: {}", busId, e.what());
        return;
    }
    pushSinks();
}

bool ConsoleManager::isBusMuted(const std::string& busId) const {
    std::lock_guard guard(lock_);
    return mutedBusIds_.count(busId) > 0;
}

std::map<std::string, float> ConsoleManager::busPeaks() const {
    return media_->consoleBusPeaks();
}

void ConsoleManager::setVoiceEq(const MediaEngine::VoiceEqSettings& settings) {
    // One order for the engine and the store, so that both end with the last settings given.
    std::lock_guard order(persistLock_);
    media_->updateVoiceEq(settings);
    if (!store_) return;
    try {
        store_->setSetting(SettingKey::voiceEq, json::encodeText(settings));
    } catch (const json::EncodeError&) {
        // Not representable in JSON: the engine has them, the store keeps the previous ones.
    } catch (const std::exception& e) {
        log::console()->warn("Cannot store the voice equaliser: {}", e.what());
    }
}

MediaEngine::VoiceEqSettings ConsoleManager::voiceEq() const {
    return media_->currentVoiceEq();
}

bool ConsoleManager::listening(const std::vector<std::string>& toRoles) {
    const std::set<std::string> roles(toRoles.begin(), toRoles.end());
    std::lock_guard guard(lock_);
    return std::any_of(buses_.begin(), buses_.end(),
                       [&](const ConsoleBus& b) { return b.enabled && sharesRole(b.roleIds, roles); });
}

std::vector<ConsoleManager::BusStatus> ConsoleManager::busStatus() const {
    std::vector<std::pair<ConsoleBus, std::shared_ptr<ConsoleOutput>>> snapshot;
    {
        std::lock_guard guard(lock_);
        for (const auto& bus : buses_) {
            auto found = outputs_.find(bus.deviceUID);
            snapshot.emplace_back(bus, found == outputs_.end() ? nullptr : found->second);
        }
    }
    // Asking JACK about connections happens outside the lock.
    std::map<const ConsoleOutput*, bool> rendering;
    std::vector<BusStatus> statuses;
    for (auto& [bus, output] : snapshot) {
        bool playing = false;
        if (output) {
            auto known = rendering.find(output.get());
            if (known == rendering.end())
                known = rendering.emplace(output.get(), output->isRendering()).first;
            playing = known->second;
        }
        statuses.push_back({std::move(bus), output != nullptr, playing});
    }
    return statuses;
}

void ConsoleManager::updateActiveSpeakers(const std::map<std::string, std::set<std::string>>& speakers) {
    // Copied outside the lock; a copy that fails leaves the previous map whole.
    std::map<std::string, std::set<std::string>> copy;
    try {
        copy = speakers;
    } catch (const std::exception& e) {
        log::console()->error("Cannot take the active speakers for the console buses: {}", e.what());
        return;
    }
    {
        std::lock_guard guard(lock_);
        activeSpeakers_.swap(copy);
    }
    pushSinks();
}

std::optional<ConsoleManager::FeedbackStatus> ConsoleManager::feedbackStatus(const std::string& busId) const {
    std::shared_ptr<FeedbackSuppressor> suppressor;
    {
        std::lock_guard guard(lock_);
        auto found = feedbackKillers_.find(busId);
        if (found == feedbackKillers_.end()) return std::nullopt;
        suppressor = found->second; // keeps it alive while we read
    }
    float notches[12];
    std::int32_t count = ac_fbk_active_notches(suppressor->raw, notches, 12);
    FeedbackStatus status;
    status.notchesHz.assign(notches, notches + std::clamp<std::int32_t>(count, 0, 12));
    status.duckDb = ac_fbk_duck_db(suppressor->raw);
    return status;
}

void ConsoleManager::playTestTone(const std::string& busId) {
    media_->startTestTone(busId);
}

void ConsoleManager::shutdown() {
    std::lock_guard rebuild(rebuildLock_);
    std::vector<std::shared_ptr<ConsoleOutput>> outputs;
    std::vector<std::shared_ptr<void>> items;
    {
        std::lock_guard guard(lock_);
        // All the room first: once the tables are cleared, nothing may be dropped on the way to the push.
        outputs.reserve(outputs_.size());
        items.reserve(outputs_.size() + busRings_.size() + feedbackKillers_.size());
        for (auto& entry : outputs_)
            outputs.push_back(entry.second);
        for (auto& entry : busRings_)
            items.push_back(entry.second);
        for (auto& entry : feedbackKillers_)
            items.push_back(entry.second);
        outputs_.clear();
        busRings_.clear();
        feedbackKillers_.clear();
    }
    for (auto& output : outputs) {
        output->stop();
        items.push_back(output);
    }
    // No bus has a ring now, so this is the empty list.
    pushSinks(std::move(items));
}

std::int32_t ConsoleManager::gainQ15(double gainDb) {
    const double x = std::pow(10.0, gainDb / 20.0) * 32767.0;
    if (std::isnan(x) || x >= 32767.0) return 32767;
    if (x < 0) return 0;
    return static_cast<std::int32_t>(x);
}

// ---- Rebuild and sinks ---------------------------------------------------------------------------------

// Brings the outputs in line with the enabled buses and the devices the server lists, and pushes sinks
// when asked to. Caller holds rebuildLock_. A change of the device list since the last rebuild, whoever
// ran it, is left for the worker to announce.
void ConsoleManager::rebuildOutputs(bool push) {
    // Collected here, not in the work below, so that a failure half way (memory short) still hands what
    // left the tables to the push: it is freed only once the engine took sinks without it.
    std::vector<std::shared_ptr<void>> retiredItems;
    std::optional<std::vector<AudioOutputDevice>> seenDevices;
    try {
        seenDevices = rebuildTables(retiredItems);
    } catch (const std::exception& e) {
        log::console()->error("Cannot rebuild the console outputs: {}", e.what());
    }
    if (push)
        pushSinks(std::move(retiredItems));
    else if (!retiredItems.empty())
        // Nothing was pushed yet: no sink names these items.
        retire(std::move(retiredItems), media_->completedTicks(), true);

    if (!seenDevices) return;
    if (lastDevices_ && *lastDevices_ != *seenDevices) {
        devicesChangedPending_.store(true);
        wakeWorker();
    }
    lastDevices_ = std::move(seenDevices);
}

// The JACK work (device query, closing and opening clients) runs outside lock_; only the swap of the
// tables runs under it. Adds what leaves the tables to `retiredItems` and returns the devices listed.
std::vector<AudioOutputDevice>
ConsoleManager::rebuildTables(std::vector<std::shared_ptr<void>>& retiredItems) {
    std::set<std::string> wanted;
    std::map<std::string, std::shared_ptr<ConsoleOutput>> current;
    {
        std::lock_guard guard(lock_);
        for (const auto& bus : buses_)
            if (bus.enabled) wanted.insert(bus.deviceUID);
        current = outputs_;
    }

    const DeviceScan scan = scanDevices();
    const bool serverUp = scan.server.serverUp;
    const bool rateOk = scan.server.outputsCanPlay();
    if (serverUp && !rateOk) {
        if (reportedRate_ != scan.server.sampleRate)
            log::console()->warn(
                "The JACK server runs at {} Hz; console outputs need {} Hz: no console output plays",
                scan.server.sampleRate, JackServerState::outputRate());
        reportedRate_ = scan.server.sampleRate;
    } else if (rateOk) {
        reportedRate_ = 0;
    }

    std::map<std::string, std::shared_ptr<ConsoleOutput>> next;
    std::vector<std::shared_ptr<ConsoleOutput>> leaving;
    for (auto& [uid, output] : current) {
        // A client that lost its server is closed at once, whatever happens to the output (see JackClient).
        if (output->isShutDown()) output->stop();
        const AudioOutputDevice* listed = findDevice(scan.devices, uid);
        // An output whose device vanished is kept (it reports that it is not rendering). One whose device
        // is listed but that cannot play to it (the server restarted, the channel count changed, the
        // ports cannot be connected again) gives way to a new one.
        bool keep = wanted.count(uid) > 0 && (!serverUp || rateOk);
        if (keep && listed && (output->isShutDown() || output->device() != *listed || !output->reconnect()))
            keep = false;
        if (keep)
            next.emplace(uid, output);
        else
            leaving.push_back(output);
    }
    // Closed before their replacements connect, so that a device port never gets two feeds.
    for (auto& output : leaving)
        output->stop();
    if (rateOk) {
        for (const auto& uid : wanted) {
            if (next.count(uid)) continue;
            const AudioOutputDevice* listed = findDevice(scan.devices, uid);
            if (!listed) continue;
            if (auto output = ConsoleOutput::create(*listed, &MonitorEvents::onShutdown, events_.get()))
                next.emplace(uid, std::shared_ptr<ConsoleOutput>(std::move(output)));
        }
    }

    retiredItems.assign(leaving.begin(), leaving.end());
    {
        std::lock_guard guard(lock_);
        for (auto& entry : busRings_)
            retiredItems.push_back(entry.second);
        busRings_.clear();
        outputs_ = std::move(next);
        std::set<std::string> active;
        for (const auto& bus : buses_) {
            if (!bus.enabled) continue;
            active.insert(bus.id);
            auto found = outputs_.find(bus.deviceUID);
            if (found == outputs_.end()) continue;
            if (bus.channel < 1 || bus.channel > found->second->channelCount()) continue;
            if (auto ring = found->second->ring(static_cast<std::int32_t>(bus.channel)))
                busRings_.emplace(bus.id, std::move(ring));
        }
        for (auto it = feedbackKillers_.begin(); it != feedbackKillers_.end();) {
            if (active.count(it->first)) {
                ++it;
                continue;
            }
            retiredItems.push_back(it->second);
            it = feedbackKillers_.erase(it);
        }
        for (const auto& id : active) {
            if (feedbackKillers_.count(id)) continue;
            if (ac_fbk* handle = ac_fbk_create(48000))
                feedbackKillers_.emplace(id, std::make_shared<FeedbackSuppressor>(handle));
        }
    }
    return scan.devices;
}

std::vector<MediaEngine::ConsoleSink> ConsoleManager::buildSinksLocked() const {
    std::vector<MediaEngine::ConsoleSink> sinks;
    for (const auto& bus : buses_) {
        if (!bus.enabled) continue;
        auto ring = busRings_.find(bus.id);
        if (ring == busRings_.end()) continue;
        MediaEngine::ConsoleSink sink;
        sink.busId = bus.id;
        sink.ring = ring->second->raw;
        for (const auto& [deviceId, roles] : activeSpeakers_)
            if (!roles.empty() && sharesRole(bus.roleIds, roles)) sink.speakerDeviceIds.push_back(deviceId);
        sink.gainQ15 = mutedBusIds_.count(bus.id) ? 0 : gainQ15(bus.gainDb);
        auto suppressor = feedbackKillers_.find(bus.id);
        sink.feedbackKiller = suppressor == feedbackKillers_.end() ? nullptr : suppressor->second->raw;
        sinks.push_back(std::move(sink));
    }
    return sinks;
}

// `retiring` left the tables before this list was built. Nothing here throws: when the engine refuses the
// list it keeps feeding the sinks it had, so `retiring` is held with whatever earlier refusals held, and
// the first list the engine takes hands all of it to the delayed release.
bool ConsoleManager::pushSinks(std::vector<std::shared_ptr<void>> retiring) {
    // Built and applied under one lock of its own: a list built earlier can never be applied after a
    // list built later, so no change of speakers, gains or mutes gets lost.
    std::lock_guard push(pushLock_);
    std::string refusal;
    try {
        // Room to hold `retiring`, made before the push: when memory is short enough for the engine to
        // refuse, holding must not fail as well.
        held_.reserve(held_.size() + retiring.size());
        std::vector<MediaEngine::ConsoleSink> sinks;
        {
            std::lock_guard guard(lock_);
            sinks = buildSinksLocked();
        }
        media_->updateConsoleSinks(std::move(sinks));
    } catch (const std::exception& e) {
        refusal = e.what();
        if (refusal.empty()) refusal = "no reason given";
    } catch (...) {
        refusal = "unknown error";
    }
    if (held_.empty())
        held_.swap(retiring);
    else
        held_.insert(held_.end(), std::make_move_iterator(retiring.begin()),
                     std::make_move_iterator(retiring.end()));

    if (!refusal.empty()) {
        // Once per run of refusals: the worker offers the list again every second until it is taken.
        if (!pushFailed_.exchange(true))
            log::console()->error("The media engine refused the console sinks ({}); it keeps feeding the "
                                  "previous ones until it takes a later list",
                                  refusal);
        return false;
    }
    if (pushFailed_.exchange(false)) log::console()->info("The media engine took the console sinks again");
    if (held_.empty()) return true;
    try {
        // The tick mark is read only after the sinks without these items were applied.
        retire(std::move(held_), media_->completedTicks(), true);
        held_.clear();
    } catch (const std::exception&) {
        // No room for one more batch: still held, handed over by a later push.
    }
    return true;
}

void ConsoleManager::persistBuses() {
    if (!store_) return;
    // Snapshot and write under one lock: the store ends with the newest list.
    std::lock_guard order(persistLock_);
    std::string text;
    {
        std::lock_guard guard(lock_);
        try {
            text = ConsoleBus::encodeList(buses_);
        } catch (const json::EncodeError&) {
            return; // a gain that JSON cannot hold: nothing is written
        } catch (const std::exception& e) {
            log::console()->warn("Cannot store the console buses: {}", e.what());
            return;
        }
    }
    try {
        store_->setSetting(SettingKey::consoleBuses, text);
    } catch (const std::exception& e) {
        log::console()->warn("Cannot store the console buses: {}", e.what());
    }
}

// ---- Delayed release -----------------------------------------------------------------------------------

// Takes the items only once there is room for their batch: should that fail, they are still the caller's.
void ConsoleManager::retire(std::vector<std::shared_ptr<void>>&& items, std::uint64_t tickMark,
                            bool afterDelay) {
    {
        std::lock_guard guard(retiredLock_);
        if (retired_.size() == retired_.capacity())
            retired_.reserve(std::max<std::size_t>(8, 2 * retired_.size()));
        retired_.push_back(
            Retired{std::move(items), Clock::now() + (afterDelay ? options_.releaseDelay : 0ms), tickMark});
    }
    wakeWorker();
}

bool ConsoleManager::releasable(const Retired& batch, Clock::time_point now, bool ignoreDelay) const {
    if (!ignoreDelay && now < batch.due) return false;
    // A tick that began before the sinks were replaced may still write into these rings: wait until one
    // more tick has finished (a stopped engine runs none).
    return !media_->isRunning() || media_->completedTicks() > batch.tickMark;
}

void ConsoleManager::releaseDue(bool ignoreDelay) {
    std::vector<Retired> done;
    {
        std::lock_guard guard(retiredLock_);
        const auto now = Clock::now();
        auto split = std::stable_partition(retired_.begin(), retired_.end(), [&](const Retired& b) {
            return !releasable(b, now, ignoreDelay);
        });
        std::move(split, retired_.end(), std::back_inserter(done));
        retired_.erase(split, retired_.end());
    }
    done.clear(); // freed outside the lock
}

std::size_t ConsoleManager::pendingReleaseCount() const {
    std::lock_guard guard(retiredLock_);
    return retired_.size();
}

std::optional<Clock::time_point> ConsoleManager::nextReleaseCheck() const {
    std::lock_guard guard(retiredLock_);
    std::optional<Clock::time_point> next;
    const auto now = Clock::now();
    for (const auto& batch : retired_) {
        auto at = batch.due > now ? batch.due : now + kTickPoll;
        if (!next || at < *next) next = at;
    }
    return next;
}

void ConsoleManager::drainReleases() {
    const auto deadline = Clock::now() + kDrainLimit;
    for (;;) {
        releaseDue(true);
        {
            std::lock_guard guard(retiredLock_);
            if (retired_.empty()) return;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(2ms);
    }
    // The mix thread has not finished a tick for a long time (stopped in a debugger?): it may still
    // write into these rings, so they are left allocated rather than freed under it.
    std::lock_guard guard(retiredLock_);
    log::console()->error("The media engine finished no tick since the console sinks were emptied; "
                          "keeping {} batches of console buffers allocated",
                          retired_.size());
    [[maybe_unused]] auto* kept = new std::vector<Retired>(std::move(retired_));
    retired_.clear();
}

// ---- Following the JACK server -------------------------------------------------------------------------

ConsoleManager::DeviceScan ConsoleManager::scanDevices() const {
    DeviceScan scan;
    {
        std::lock_guard guard(monitorLock_);
        if (monitor_ && !monitor_->isShutDown()) {
            scan.server = {true, monitor_->sampleRate()};
            scan.devices = AudioDevices::outputDevices(*monitor_);
            return scan;
        }
    }
    // No monitor yet: ask with a client of the moment, and have the worker open its monitor when a server
    // turns out to run.
    auto client = JackClient::open("orvanta-devices");
    if (!client) return scan;
    scan.server = {true, client->sampleRate()};
    scan.devices = AudioDevices::outputDevices(*client);
    events_->retryNow.store(true);
    events_->post();
    return scan;
}

bool ConsoleManager::openMonitor() {
    auto client = JackClient::open("orvanta-monitor");
    if (!client) return false;
    if (!client->setRegistrationCallbacks(&MonitorEvents::onPortRegistration,
                                          &MonitorEvents::onClientRegistration, events_.get()))
        return false;
    client->setShutdownHook(&MonitorEvents::onShutdown, events_.get());
    if (!client->activate()) return false;
    std::lock_guard guard(monitorLock_);
    monitor_ = std::move(client);
    return true;
}

void ConsoleManager::closeMonitor() {
    std::unique_ptr<JackClient> monitor;
    {
        std::lock_guard guard(monitorLock_);
        monitor = std::move(monitor_);
    }
    monitor.reset(); // jack_client_close, outside the lock
}

// Closes every client of ours that lost its server, at once: until they are closed no JACK client of
// the process may open (see JackClient). The outputs stay in the table and report not rendering.
void ConsoleManager::closeHusks() {
    bool monitorLost = false;
    {
        std::lock_guard guard(monitorLock_);
        monitorLost = monitor_ && monitor_->isShutDown();
    }
    if (monitorLost) {
        closeMonitor();
        log::console()->warn("The JACK server went away; console outputs wait for it to return");
    }
    std::vector<std::shared_ptr<ConsoleOutput>> outputs;
    {
        std::lock_guard guard(lock_);
        for (const auto& entry : outputs_)
            outputs.push_back(entry.second);
    }
    for (auto& output : outputs)
        if (output->isShutDown()) output->stop();
}

void ConsoleManager::wakeWorker() {
    events_->post();
}

void ConsoleManager::workerLoop() {
    pthread_setname_np(pthread_self(), "console-jack");
    auto nextMonitorTry = Clock::now() + options_.serverRetryInterval;
    constexpr auto kNever = Clock::time_point::max();
    auto rebuildAt = kNever;
    auto nextPushRetry = Clock::now() + kPushRetry;

    while (!stopping_.load()) {
        auto now = Clock::now();
        if (events_->serverLost.exchange(false)) {
            rebuildAt = now;
            nextMonitorTry = now + options_.serverRetryInterval;
        }
        // Every round, not only on the notice: an output opened just as the server died may have missed it.
        closeHusks();
        if (events_->devicesChanged.exchange(false) && rebuildAt == kNever)
            rebuildAt = now + options_.settleDelay;
        if (events_->retryNow.exchange(false)) nextMonitorTry = now;

        bool haveMonitor;
        {
            std::lock_guard guard(monitorLock_);
            haveMonitor = monitor_ != nullptr;
        }
        if (!haveMonitor && now >= nextMonitorTry) {
            haveMonitor = openMonitor();
            if (haveMonitor)
                rebuildAt = now;
            else
                nextMonitorTry = now + options_.serverRetryInterval;
        }

        if (now >= rebuildAt) {
            rebuildAt = kNever;
            std::lock_guard rebuild(rebuildLock_);
            rebuildOutputs(true);
        }
        if (!pushFailed_.load()) {
            nextPushRetry = Clock::now() + kPushRetry;
        } else if (Clock::now() >= nextPushRetry) {
            // The engine still feeds an older list than ours (and what it names is held): offer ours again.
            nextPushRetry = Clock::now() + kPushRetry;
            pushSinks();
        }
        if (devicesChangedPending_.exchange(false)) {
            std::function<void()> callback;
            {
                std::lock_guard guard(callbackLock_);
                callback = onDevicesChanged_;
            }
            if (callback) callback();
        }
        releaseDue(false);

        auto wakeAt = Clock::now() + 1s;
        if (!haveMonitor) wakeAt = std::min(wakeAt, nextMonitorTry);
        wakeAt = std::min(wakeAt, rebuildAt);
        if (pushFailed_.load()) wakeAt = std::min(wakeAt, nextPushRetry);
        if (auto release = nextReleaseCheck()) wakeAt = std::min(wakeAt, *release);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now());
        pollfd p{events_->fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) > 0 &&
            (p.revents & POLLIN)) {
            std::uint64_t count = 0;
            ssize_t got = read(events_->fd, &count, sizeof count);
            (void)got;
        }
    }
    closeMonitor();
}

} // namespace ov
