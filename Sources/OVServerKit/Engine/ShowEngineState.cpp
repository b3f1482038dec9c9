// The engine's state and lifecycle: construction from the store, connections coming and going, devices
// marked disconnected, the operator's view of devices, the pairing code and show persistence.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVDomain/ShowTexts.hpp"
#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/Log.hpp"
#include "OVFoundation/Text.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Media/ConsoleSinkPort.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVTranscribe/TranscriptionService.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace ov {

namespace {

constexpr std::string_view kLoadFailed = "טעינת הנתונים נכשלה: ";
constexpr std::string_view kShowSaveFailed = "שמירת המופע נכשלה: ";

std::string errorText(const std::exception& e) {
    return e.what();
}

} // namespace

std::string_view ShowEngine::Core::endReasonText(SessionEnd reason) {
    switch (reason) {
    case SessionEnd::released:
        return "released";
    case SessionEnd::watchdog:
        return "watchdog";
    case SessionEnd::preempted:
        return "preempted";
    case SessionEnd::silence:
        return "silence";
    case SessionEnd::forced:
        return "forced";
    case SessionEnd::disconnected:
        return "disconnected";
    case SessionEnd::reassigned:
        return "reassigned";
    case SessionEnd::showChanged:
        return "show_changed";
    }
    return "released";
}

// ---- Construction -----------------------------------------------------------------------------------------

ShowEngine::Core::Core(ShowConfig given, std::string code, EngineTiming timing_,
                       std::shared_ptr<MediaEngine> media_, std::shared_ptr<ShowStore> store_,
                       std::function<EngineClock::time_point()> clock_)
    : logger(log::engine()), timing(timing_), pairingCode(std::move(code)), media(std::move(media_)),
      store(std::move(store_)), clock(std::move(clock_)) {
    if (!clock) clock = [] { return EngineClock::now(); };
    if (store) logWriter = std::make_unique<EventLogWriter>(store);
    ShowConfig working = std::move(given);
    if (store) loadFromStore(working);
    // A show stored before the text rules runs as it did, without the characters they leave out.
    ShowTexts::cleanStored(working);
    // Again when the store already did: a loaded show gets them here for the first time.
    ShowDefaults::applyBuiltinDefaults(working);
    show = std::move(working);
}

void ShowEngine::Core::loadFromStore(ShowConfig& working) {
    // Read whatever else fails: an engine that started at 1 would store a lower epoch than devices saw.
    readStoredConfigEpoch();
    try {
        std::optional<ShowConfig> loaded;
        if (auto activeId = store->setting(SettingKey::activeShowId)) loaded = store->loadShow(*activeId);
        if (loaded) {
            working = std::move(*loaded);
        } else {
            ShowDefaults::applyBuiltinDefaults(working);
            store->saveShow(working);
            store->setActiveShowId(working.id);
        }

        for (const auto& known : store->knownDevices()) {
            DeviceRecord record;
            record.deviceId = known.id;
            record.name = known.name;
            record.roleId = known.roleId;
            devices.insert_or_assign(known.id, std::move(record));
        }

        auto stored = store->recentTranscripts(std::int64_t(recentTranscriptLimit));
        std::reverse(stored.begin(), stored.end());
        for (auto& t : stored)
            recentTranscripts.push_back(TranscriptPayload{t.id, t.sessionId, t.fromRoleId, t.targetRoleIds,
                                                          t.text, t.confidence, t.language,
                                                          TranscriptStatus::final});
    } catch (const std::exception& e) {
        persistenceWarning = std::string(kLoadFailed) + errorText(e);
        logger->error("{}{}", kLoadFailed, e.what());
    }
}

void ShowEngine::Core::readStoredConfigEpoch() {
    // Missing or unusable text leaves the epoch as it is. A read that failed at the start is tried again
    // before the next raise; by then the engine may have raised its own epoch, so the higher one wins.
    try {
        if (auto text = store->setting(SettingKey::configEpoch))
            if (auto epoch = parseConfigEpoch(*text))
                configEpoch = storedEpochUnread ? std::max(configEpoch, *epoch) : *epoch;
        storedEpochUnread = false;
    } catch (const std::exception& e) {
        storedEpochUnread = true;
        logger->warn("config_epoch not read: {}", e.what());
    }
}

ShowEngine::Core::Moment ShowEngine::Core::moment() const {
    return Moment{std::chrono::system_clock::now(), clock()};
}

EngineClock::time_point ShowEngine::Core::monoNow() const {
    return clock();
}

// ---- Lifecycle
// ----------------------------------------------------------------------------------------------

void ShowEngine::Core::shutdown() {
    stopped = true;
    pruneStop->store(true);
    if (cancelSweepWait) cancelSweepWait();
    cancelSetlistCountdown();
    stopTranscriptionTasks();
    // Talk still running at the stop is not transcribed; its recordings go now.
    for (const auto& session : coordinator.list())
        media->discardCapture(session.id);
    for (auto& [id, state] : connections)
        state.connection->close(CloseCode::serverShutdown);
    connections.clear();
    // Joins still waiting for a code check end with their connections.
    serveWaitingChecks();
    media->stop();
    // Whatever happened up to the stop is in the store before anyone reads it or the process ends.
    flushLog();
}

void ShowEngine::Core::dropConnections() {
    connections.clear();
    managers.clear();
}

void ShowEngine::Core::attach(std::shared_ptr<DeviceConnection> connection) {
    if (!connection) return;
    // The listener may still hand us a connection while we shut down; nobody would ever time it out.
    if (stopped) {
        connection->close(CloseCode::serverShutdown);
        return;
    }
    // Connections that never join hold a descriptor and a TLS session each without knowing the code: one
    // host gets only so many at once (the sweep times the idle ones out).
    std::string address = connection->remoteAddress();
    if (preJoinConnections(address) >= timing.maxPreJoinPerAddress) {
        logger->debug("too many connections waiting to join from {}; closing the newest",
                      engine_detail::printableName(address));
        connection->close(CloseCode::timeout);
        return;
    }
    // Many hosts together get only so many in all; a host with few keeps its chance against one with many.
    if (!makePreJoinRoom(address)) {
        logger->debug("too many connections waiting to join; closing the newest, from {}",
                      engine_detail::printableName(address));
        connection->close(CloseCode::timeout);
        return;
    }
    const Uuid id = connection->id();
    connections.insert_or_assign(
        id, ConnectionState{std::move(connection), Phase::awaitingHello(), monoNow(), std::move(address)});
}

std::int64_t ShowEngine::Core::preJoinConnections(const std::string& address) const {
    std::int64_t count = 0;
    for (const auto& [id, state] : connections)
        if ((state.phase.kind == Phase::Kind::awaitingHello ||
             state.phase.kind == Phase::Kind::awaitingJoin) &&
            state.remoteAddress == address)
            ++count;
    return count;
}

bool ShowEngine::Core::makePreJoinRoom(const std::string& address) {
    const auto waiting = [](const ConnectionState& state) {
        return state.phase.kind == Phase::Kind::awaitingHello ||
               state.phase.kind == Phase::Kind::awaitingJoin;
    };
    std::int64_t total = 0;
    for (const auto& [id, state] : connections)
        if (waiting(state)) ++total;
    if (total < timing.maxPreJoinTotal) return true;

    std::map<std::string, std::int64_t> perAddress;
    for (const auto& [id, state] : connections)
        if (waiting(state)) ++perAddress[state.remoteAddress];
    const auto busiest = std::max_element(perAddress.begin(), perAddress.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto own = perAddress.find(address);
    const std::int64_t ownCount = own == perAddress.end() ? 0 : own->second;
    if (busiest == perAddress.end() || busiest->second <= ownCount + 1) return false;

    const std::string& crowded = busiest->first;
    auto victim = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it)
        if (waiting(it->second) && it->second.remoteAddress == crowded &&
            (victim == connections.end() || it->second.lastFrameAt < victim->second.lastFrameAt))
            victim = it;
    logger->debug("too many connections waiting to join; closing the longest-silent from {}",
                  engine_detail::printableName(crowded));
    victim->second.connection->close(CloseCode::timeout);
    connections.erase(victim);
    return true;
}

void ShowEngine::Core::connectionClosed(const Uuid& connectionId) {
    managers.erase(connectionId);
    auto it = connections.find(connectionId);
    if (it == connections.end()) return;
    const Phase phase = it->second.phase;
    connections.erase(it);
    if (phase.kind == Phase::Kind::joined) markDisconnected(phase.deviceId);
}

void ShowEngine::Core::markDisconnected(const std::string& deviceId) {
    auto it = devices.find(deviceId);
    if (it == devices.end()) return;
    DeviceRecord& record = it->second;
    record.connectionId.reset();
    record.disconnectCount += 1;
    record.lastSeen = std::chrono::system_clock::now();
    log("DEVICE_DISCONNECTED", {{"device", engine_detail::loggedName(record.name)}, {"role", record.roleId}});

    for (const auto& session : coordinator.stopForDevice(deviceId)) {
        endSession(session, SessionEnd::disconnected);
        broadcastSpeakerInactive(session);
    }
    pushRouting();
    broadcastPresence();
}

// ---- Operator views
// ------------------------------------------------------------------------------------------

std::vector<ShowEngine::DeviceStatus> ShowEngine::Core::deviceStatuses() const {
    std::vector<DeviceStatus> statuses;
    statuses.reserve(devices.size());
    for (const auto& [id, r] : devices) {
        DeviceStatus s;
        s.deviceId = r.deviceId;
        s.name = r.name;
        s.roleId = r.roleId;
        s.connected = r.connectionId.has_value();
        s.rttMs = r.rttMs;
        s.micStatus = r.micStatus;
        s.disconnectCount = r.disconnectCount;
        if (!s.connected) s.lastSeen = r.lastSeen ? *r.lastSeen : r.lastHeartbeatAt;
        s.audioQuality = r.audioQuality;
        s.concealedPct = r.concealedPct;
        statuses.push_back(std::move(s));
    }
    return statuses;
}

std::string ShowEngine::Core::rotatePairingCode() {
    std::string code;
    code.reserve(6);
    // Rejection sampling: bytes of 250 and above would favour the low digits.
    while (code.size() < 6) {
        std::uint8_t byte = 0;
        fillRandom(std::span<std::uint8_t>(&byte, 1));
        if (byte < 250) code.push_back(char('0' + byte % 10));
    }
    pairingCode = code;
    log("PAIRING_CODE_ROTATED");
    return code;
}

void ShowEngine::Core::persistShow() {
    storeShow(show);
}

std::optional<std::string> ShowEngine::Core::storeShow(const ShowConfig& document) {
    if (!store) return std::nullopt;
    try {
        store->saveShow(document);
        persistenceWarning.reset();
        return std::nullopt;
    } catch (const std::exception& e) {
        persistenceWarning = std::string(kShowSaveFailed) + errorText(e);
        logger->error("{}{}", kShowSaveFailed, e.what());
        return persistenceWarning;
    }
}

void ShowEngine::Core::raiseConfigEpoch() {
    if (store && storedEpochUnread) readStoredConfigEpoch();
    // Stays at the maximum rather than wrap: a device must never see the epoch fall.
    if (configEpoch < std::numeric_limits<std::int64_t>::max()) configEpoch += 1;
    persistConfigEpoch();
}

void ShowEngine::Core::persistConfigEpoch() {
    if (!store) return;
    try {
        writeConfigEpoch(*store, configEpoch);
    } catch (const std::exception& e) {
        logger->warn("config_epoch not stored: {}", e.what());
    }
}

void ShowEngine::Core::attachConsole(std::shared_ptr<ConsoleSinkPort> port) {
    console = std::move(port);
    pushRouting();
}

std::optional<ShowEngine::TranscriptionState> ShowEngine::Core::transcriptionStatus() const {
    if (!transcription) return std::nullopt;
    return TranscriptionState{std::string(json::enumString(transcription->status())),
                              transcription->lastError()};
}

std::set<std::string> ShowEngine::Core::connectedDeviceIdsForCalibration() const {
    std::set<std::string> ids;
    for (const auto& [id, record] : devices)
        if (record.connectionId) ids.insert(id);
    return ids;
}

} // namespace ov
