// The model's loops (meters, state pulls, health) and the pulls and refreshes they and the commands share.

#include "OVClientKit/DeviceAudioEngine.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Media/ConsoleManager.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

namespace ov {

namespace {

// Names compare by the code points of their canonically composed forms: case-sensitive, not by locale.
// UTF-8 keeps code point order byte for byte, so the composed UTF-8 text is the key.
std::string nameKey(const std::string& name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return name; // ASCII is composed already
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return name;
    const icu::UnicodeString composed = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status)) return name;
    std::string key;
    composed.toUTF8String(key);
    return key;
}

// Stable: equal keys keep the engine's order.
template <class Row, class Less>
void sortRows(std::vector<Row>& rows, Less less) {
    std::vector<std::pair<std::string, Row>> keyed;
    keyed.reserve(rows.size());
    for (auto& row : rows)
        keyed.emplace_back(nameKey(row.name), std::move(row));
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) { return less(a, b); });
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = std::move(keyed[i].second);
}

} // namespace

// ---- One pull of a kind at a time ------------------------------------------------------------------------

bool AppModel::LatestPull::request() {
    if (inFlight_) {
        again_ = true;
        return false;
    }
    inFlight_ = true;
    return true;
}

bool AppModel::LatestPull::answered() {
    if (again_ && !reissued_) {
        // Asked for again while this one was under way: its answer may predate what made the new request.
        again_ = false;
        reissued_ = true;
        return false;
    }
    again_ = reissued_ = false;
    inFlight_ = false;
    return true;
}

// ---- The loops -------------------------------------------------------------------------------------------

void AppModel::startLoops() {
    // The first pull 2 s after the boot, then every 2 s.
    pullTimer_.start();
    if (options_.meterLoop) meterTimer_.start();
    beginHealth();
    healthTick();
    healthTimer_.start();
}

void AppModel::setMeterLoopEnabled(bool enabled) {
    options_.meterLoop = enabled;
    if (stopped_ || !engine_) return;
    if (enabled && !meterTimer_.isActive()) meterTimer_.start();
    if (!enabled) meterTimer_.stop();
}

void AppModel::meterTick() {
    // The bus peaks stay empty until the console outputs exist.
    meters_->update(audio_->captureLevel(),
                    consoleManager_ ? consoleManager_->busPeaks() : PanelMeters::BusPeaks{});
}

void AppModel::pullTick() {
    refreshShow();
}

// ---- Pulls -----------------------------------------------------------------------------------------------

void AppModel::refreshShow() {
    if (stopped_ || !engine_) return;
    if (showPull_.request()) issueShowPull();
}

void AppModel::issueShowPull() {
    using Rows = std::vector<ShowEngine::DeviceListEntry>;
    const auto batch = takeWaiters(showPullWaiting_);
    askEngine<ShowEngine::RunningShow, Rows>(
        [engine = engine_](std::function<void(ShowEngine::RunningShow, Rows)> done) {
            // Two strand jobs queued back to back: the show, then the devices in the very next visit. The
            // second answers only once the first has, so a dropped first leaves the pair unanswered.
            auto show = std::make_shared<std::optional<ShowEngine::RunningShow>>();
            engine->runningShow([show](ShowEngine::RunningShow running) { *show = std::move(running); });
            engine->deviceList([show, done = std::move(done)](Rows rows) {
                if (*show) done(std::move(**show), std::move(rows));
            });
        },
        [this, batch](ShowEngine::RunningShow running, Rows rows) {
            pullAnswered(
                showPull_, showPullWaiting_, batch, [this] { issueShowPull(); },
                [&] {
                    showGeneration_ = running.generation;
                    applyShowPull(std::move(running.show), std::move(rows));
                });
        },
        [this, batch](const std::string&) { pullFailed(showPull_, showPullWaiting_, *batch); });
}

void AppModel::applyShowPull(ShowConfig show, std::vector<ShowEngine::DeviceListEntry> list) {
    std::vector<DeviceRow> rows;
    rows.reserve(list.size());
    for (auto& entry : list)
        rows.push_back(
            {std::move(entry.deviceId), std::move(entry.name), std::move(entry.roleId), entry.connected});
    sortRows(rows, [](const auto& a, const auto& b) { return a.first < b.first; });

    // All three in one turn: views never see a mixture of old and new.
    std::optional<SetlistLiveState> live = show.setlistLive;
    // Another show runs now: the marks of the one before mean nothing in it.
    const bool switched = show_ && show_->id != show.id;
    setShow(std::move(show));
    // Within one show, a show without a live setlist state leaves the one the station's link set.
    if (live)
        setSetlistState(std::move(*live));
    else if (switched)
        setSetlistState(std::nullopt);
    // The rows' list notifies on every write: it is written only when a row differs.
    if (rows != deviceRows_) setDeviceRows(std::move(rows));
    followDeviceRows();
}

std::int64_t AppModel::crewDevicesConnected() const {
    return std::count_if(deviceRows_.begin(), deviceRows_.end(), [this](const DeviceRow& row) {
        return row.connected && row.deviceId != stationDeviceId_;
    });
}

void AppModel::refreshDevices() {
    if (stopped_ || !engine_) return;
    if (devicesPull_.request()) issueDevicesPull();
}

void AppModel::issueDevicesPull() {
    using Statuses = std::vector<ShowEngine::DeviceStatus>;
    const auto batch = takeWaiters(devicesWaiting_);
    askEngine<Statuses>(
        [engine = engine_](auto done) { engine->deviceStatuses(std::move(done)); },
        [this, batch](Statuses statuses) {
            pullAnswered(
                devicesPull_, devicesWaiting_, batch, [this] { issueDevicesPull(); },
                [&] { applyDevicesPull(std::move(statuses)); });
        },
        [this, batch](const std::string&) { pullFailed(devicesPull_, devicesWaiting_, *batch); });
}

void AppModel::applyDevicesPull(std::vector<ShowEngine::DeviceStatus> statuses) {
    // Connected devices first, then by name.
    sortRows(statuses, [](const auto& a, const auto& b) {
        if (a.second.connected != b.second.connected) return a.second.connected;
        return a.first < b.first;
    });
    setDeviceStatuses(std::move(statuses));
}

// ---- Console and audio devices ---------------------------------------------------------------------------

void AppModel::devicesChanged() {
    if (stopped_) return;
    refreshConsole();
    refreshAudioDevices();
}

void AppModel::refreshConsole(std::function<void()> done) {
    if (stopped_) return;
    if (!consoleManager_) {
        applyConsole({});
        if (done) done();
        return;
    }
    // Asking JACK what plays may wait: the status is read on the console worker, after the bus changes
    // queued before it.
    auto reading = std::make_shared<ConsoleReading>();
    onConsoles([reading](ConsoleManager& manager) { *reading = readConsole(&manager); },
               [this, reading, done = std::move(done)] {
                   applyConsole(std::move(*reading));
                   if (done) done();
               });
}

AppModel::ConsoleReading AppModel::readConsole(const ConsoleManager* manager) {
    ConsoleReading reading;
    if (!manager) return reading;
    reading.jackServer = manager->jackServer();
    for (auto& entry : manager->busStatus()) {
        if (auto state = manager->feedbackStatus(entry.bus.id))
            reading.feedback.emplace(entry.bus.id, FeedbackState{std::move(state->notchesHz), state->duckDb});
        reading.status.push_back({std::move(entry.bus), entry.deviceFound, entry.rendering});
    }
    return reading;
}

void AppModel::applyConsole(ConsoleReading reading) {
    setConsoleStatus(std::move(reading.status));
    setFeedbackStatus(std::move(reading.feedback));
    setConsoleJackServer(reading.jackServer);
}

// The lists are read together on a worker (JACK may block); both refreshes bring both.
void AppModel::refreshInputDevices() {
    refreshAudioDevices();
}

void AppModel::refreshOutputDevices() {
    refreshAudioDevices();
}

} // namespace ov
