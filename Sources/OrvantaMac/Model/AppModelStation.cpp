// The computer's own talk station: its control link to this server, the server messages it mirrors into
// the model, its media path and audio, talk, quick messages, silence and the hand-over answer.

#include "OVClientKit/MediaLink.hpp"
#include "OVFoundation/Log.hpp"
#include "OVLocale/L10n.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"
#include "OrvantaMac/Model/FailureText.hpp"
#include "OrvantaMac/Model/RoleNames.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <string>
#include <utility>

namespace ov {

namespace {

constexpr const char* kLoopback = "127.0.0.1";
// The station's link keeps the server's pace, with a short first retry spread.
constexpr ControlLinkTiming kStationLinkTiming{3000, 8000, 3000};
// A question that claims a longer life than a day is cleared after a day.
constexpr std::int64_t kLongestHandoverSec = 24 * 3600;
// A device's name in the line that says its ask ran out is cut as the question cuts it.
constexpr std::size_t kLongestAskerName = 120;
// How many asks wait behind the one on screen. The server takes an ask from any device in the lobby as
// often as it sends one: more than the operator could answer before they run out are answered "no" at once.
constexpr std::size_t kMostWaitingHandovers = 16;

namespace StationTexts {
constexpr const char* deviceName = "p.station.deviceName";
constexpr const char* handoverAsked = "p.station.handoverAsked";
constexpr const char* handoverDeclined = "p.station.handoverDeclined";
constexpr const char* handoverUnanswered = "p.station.handoverUnanswered";
constexpr const char* handoverRanOut = "p.handover.ranOut";
constexpr const char* roleHeld = "p.station.roleHeld";
constexpr const char* roleHeldBy = "p.station.roleHeldBy";
constexpr const char* talkHeld = "p.station.talkHeld";
constexpr const char* talkHeldBy = "p.station.talkHeldBy";
constexpr const char* talkNotJoined = "p.station.talkNotJoined";
constexpr const char* pairingRefusedRetry = "p.station.pairingRefusedRetry";
constexpr const char* roleTakenRetry = "p.station.roleTakenRetry";
constexpr const char* mediaFailed = "p.station.mediaFailed";
constexpr const char* micUnavailable = "p.station.micUnavailable";
constexpr const char* noReply = "p.station.noReply";
constexpr const char* noTargetsChosen = "p.station.noTargetsChosen";
constexpr const char* noTargetsConnected = "p.station.noTargetsConnected";
constexpr const char* pairingRefused = "p.station.pairingRefused";
constexpr const char* roleTaken = "p.station.roleTaken";
} // namespace StationTexts

std::string productionRole() {
    return std::string(ShowDefaults::productionRoleId);
}

// How long the server waits for the answer to `ask`, from its arrival.
std::chrono::seconds handoverLifetime(const HandoverAskedPayload& ask) {
    return std::chrono::seconds(std::clamp<std::int64_t>(ask.expiresInSec, 0, kLongestHandoverSec));
}

} // namespace

// ---- The link and its events ------------------------------------------------------------------------------

void AppModel::connectStation(std::uint16_t port) {
    if (stopped_ || stationLink_) return;
    stationEvents_.setHandler([this](const ControlLinkEvent& event, std::function<void()> done) {
        handleStationEvent(event, std::move(done));
    });
    const std::string url = "wss://" + std::string(kLoopback) + ":" + std::to_string(port) + "/ws";
    std::shared_ptr<ControlLink> link;
    try {
        // The handler runs on the link's thread: it only hands the event over to the main thread, where
        // the queue keeps the arrival order.
        const QPointer<AppModel> guard(this);
        link = std::make_shared<ControlLink>(url, serverPin_, nullptr, nullptr, kStationLinkTiming,
                                             [this, guard](const ControlLinkEvent& event) {
                                                 postToMain(guard, [this, event] {
                                                     if (!stopped_) stationEvents_.push(event);
                                                 });
                                             });
    } catch (const std::exception& error) {
        log::engine()->error("the station link to {} could not be made: {}", url, error.what());
        return;
    }
    setStationLink(link);
    link->connect();
}

void AppModel::reconnectStation() {
    // The operator's reconnect and the headless station's own try are one and the same.
    stationRetryTimer_.stop();
    setStationRetryMs(std::nullopt);
    if (stopped_ || !stationLink_) return;
    if (stationLink_->currentState().kind() != ControlLinkState::Case::terminal) return;
    stationLink_->close();
    stationLink_->connect();
}

std::chrono::milliseconds AppModel::scheduleStationRetry() {
    const std::chrono::milliseconds wait = stationRetryNext_;
    stationRetryNext_ =
        std::min(wait * 2, std::max(options_.stationRetryLongest, options_.stationRetryFirst));
    log::engine()->info("the station tries to join again in {} ms", wait.count());
    stationRetryTimer_.start(wait);
    // Cleared first, so that two tries planned with the same wait are both reported.
    setStationRetryMs(std::nullopt);
    setStationRetryMs(wait.count());
    return wait;
}

void AppModel::handleStationEvent(const ControlLinkEvent& event, std::function<void()> done) {
    if (const ControlLinkState* state = event.state()) {
        stationStateArrived(*state);
        done();
        return;
    }
    handleStation(*event.message(), std::move(done));
}

void AppModel::stationStateArrived(const ControlLinkState& state) {
    setStationState(state);
    // A new connection starts from the hello: whatever the station was on the old one, it is not now.
    seatStation(StationSeat::out);
    if (state.kind() == ControlLinkState::Case::connected && statusMessage_) setStatusMessage(std::nullopt);
    if (state.kind() != ControlLinkState::Case::terminal || !stationLink_) return;
    // Without a window nobody reconnects: the station tries again by itself, and its one line says so.
    const auto retryText = [this](const char* key) {
        const std::chrono::milliseconds wait = scheduleStationRetry();
        // Whole seconds, rounded up: a try is never announced sooner than it comes.
        const std::string seconds = std::to_string((wait.count() + 999) / 1000);
        setStatusMessage(std::nullopt);
        setStatusMessage(L10n::t(key, {{"n", seconds}}));
    };
    switch (state.closeCode().value_or(CloseCode::timeout)) {
    case CloseCode::showChanged:
        // The server closes every device when the running show changes (a show activated or created, a
        // system archive restored); the station is one of them and joins the new show at once.
        log::engine()->info("the station rejoins after the show changed");
        stationLink_->close();
        stationLink_->connect();
        break;
    case CloseCode::pairingRejected:
        if (options_.headless)
            retryText(StationTexts::pairingRefusedRetry);
        else
            setStatusMessage(L10n::t(StationTexts::pairingRefused));
        break;
    case CloseCode::roleTaken:
        if (options_.headless)
            retryText(StationTexts::roleTakenRetry);
        else
            setStatusMessage(L10n::t(StationTexts::roleTaken));
        break;
    default:
        break;
    }
}

void AppModel::sendOnStation(ClientMessage message) {
    // Fire and forget: what the link cannot deliver is lost, and the caller learns nothing of it.
    if (stationLink_) stationLink_->send(std::move(message));
}

void AppModel::sendJoin(bool takeover) {
    JoinPayload join;
    join.pairingCode = pairingCode_;
    join.deviceId = stationDeviceId_;
    join.deviceName = L10n::t(StationTexts::deviceName);
    join.roleId = productionRole();
    if (takeover) join.takeover = true;
    join.chooseRole = true;
    sendOnStation(ClientMessage{std::move(join)});
}

// ---- The station's seat -----------------------------------------------------------------------------------

void AppModel::seatStation(StationSeat seat) {
    const StationSeat before = stationSeat_;
    if (seat == before) return;
    if (seat != StationSeat::waiting) {
        stationLobbyTimer_.stop();
        setStationAsk(StationAsk::none);
    }
    // The seat's own words go with it; a text set since (a refusal, a failure) stays.
    if (seatText_ && statusMessage_ == seatText_) setStatusMessage(std::nullopt);
    seatText_.reset();
    setStationSeat(seat);
    if (seat == StationSeat::waiting) {
        // Joining again from the lobby is how a device that waits takes a role the moment it is free (and
        // each join renews the lobby's own deadline, so the server never turns the station away).
        stationLobbyTimer_.start();
        followDeviceRows();
        showWaitingText();
        // The device list may be two seconds old: the holder's name comes with the next pull.
        refreshShow();
    } else if (before == StationSeat::waiting || seat == StationSeat::joined) {
        // Presence reaches only a joined station; what it showed while out is brought up to date.
        followDeviceRows();
    }
}

void AppModel::stationRefusedJoin() {
    // The production role is held by another connected device; later refusals of the lobby's joins
    // change nothing.
    if (stationSeat_ == StationSeat::joining) seatStation(StationSeat::waiting);
}

void AppModel::handoverAnswered(const HandoverResultPayload& result) {
    if (stationSeat_ != StationSeat::waiting) return;
    if (result.approved) {
        // The grant lets the next join take the role, and it holds for a short while only.
        setStationAsk(StationAsk::none);
        showWaitingText();
        sendJoin();
        return;
    }
    setStationAsk(result.reasonCode == ErrorCode::handoverNoResponse ? StationAsk::unanswered
                                                                     : StationAsk::declined);
    showWaitingText();
}

void AppModel::askForProductionRole() {
    if (stationSeat_ != StationSeat::waiting || stationAsk_ == StationAsk::asked) return;
    sendOnStation(ClientMessage{HandoverRequestPayload{productionRole(), L10n::t(StationTexts::deviceName)}});
    setStationAsk(StationAsk::asked);
    showWaitingText();
}

void AppModel::takeOverProductionRole() {
    if (stationSeat_ != StationSeat::waiting || stationAsk_ != StationAsk::unanswered) return;
    sendJoin(true);
}

void AppModel::showWaitingText() {
    if (stationSeat_ != StationSeat::waiting) return;
    std::string text;
    switch (stationAsk_) {
    case StationAsk::none:
        text = productionHolder_
                   ? L10n::t(StationTexts::roleHeldBy, {{"device", L10n::isolated(*productionHolder_)}})
                   : L10n::t(StationTexts::roleHeld);
        break;
    case StationAsk::asked:
        text = L10n::t(StationTexts::handoverAsked);
        break;
    case StationAsk::declined:
        text = L10n::t(StationTexts::handoverDeclined);
        break;
    case StationAsk::unanswered:
        text = L10n::t(StationTexts::handoverUnanswered);
        break;
    }
    seatText_ = text;
    setStatusMessage(std::move(text));
}

void AppModel::showNotJoinedText() {
    std::string text;
    if (stationSeat_ != StationSeat::waiting)
        text = L10n::t(StationTexts::talkNotJoined);
    else if (productionHolder_)
        text = L10n::t(StationTexts::talkHeldBy, {{"device", L10n::isolated(*productionHolder_)}});
    else
        text = L10n::t(StationTexts::talkHeld);
    seatText_ = text;
    setStatusMessage(std::move(text));
}

void AppModel::followDeviceRows() {
    std::optional<std::string> holder;
    for (const DeviceRow& row : deviceRows_)
        if (row.connected && row.roleId == ShowDefaults::productionRoleId &&
            row.deviceId != stationDeviceId_) {
            holder = row.name;
            break;
        }
    if (stationSeat_ != StationSeat::waiting) holder.reset();
    if (holder != productionHolder_) {
        setProductionHolder(std::move(holder));
        if (stationAsk_ == StationAsk::none) showWaitingText();
    }
    // The role came free: the station joins now rather than at its next turn.
    if (stationSeat_ == StationSeat::waiting && !productionHolder_) sendJoin();

    // Only a joined station hears who is connected; otherwise the engine's list says it.
    if (!stationLink_ || stationSeat_ == StationSeat::joined || !show_) return;
    std::set<std::string> held;
    for (const DeviceRow& row : deviceRows_)
        if (row.connected) held.insert(row.roleId);
    RolePresence presence;
    for (const Role& role : show_->roles)
        presence[role.id] = held.contains(role.id);
    setPresence(std::move(presence));
    refreshConnectedCount();
}

void AppModel::handleStation(const ServerMessage& message, std::function<void()> done) {
    if (!stationLink_) {
        done();
        return;
    }
    using Case = ServerMessage::Case;
    switch (message.kind()) {
    case Case::hello:
        // The station's microphone is the one cleaned against its own speakers: that is settled before the
        // join, so that the server never grants the station media without it. The next event waits.
        if (engine_) {
            askEngine<>(
                [engine = engine_, id = stationDeviceId_](std::function<void()> answered) {
                    engine->setEchoReferenceDevice(id, std::move(answered));
                },
                [this, done] {
                    sendJoin();
                    seatStation(StationSeat::joining);
                    done();
                },
                [this, done](const std::string& error) {
                    log::engine()->warn("the station's echo reference was not set: {}", error);
                    sendJoin();
                    seatStation(StationSeat::joining);
                    done();
                });
            return;
        }
        sendJoin();
        seatStation(StationSeat::joining);
        break;
    case Case::configSync: {
        // The server sends the config to a device that joined: the next refusal waits the shortest again.
        stationRetryNext_ = options_.stationRetryFirst;
        const auto& config = *message.as<ClientConfig>();
        seatStation(StationSeat::joined);
        // "Everyone" chosen stays everyone as roles come and go, and a choice that names none of the
        // show's roles (none made yet, or a whole show replaced) starts again from everyone. Any other
        // choice is kept as it stands; ids of roles the show no longer has are never sent or shown.
        const RoleIdSet everyoneBefore = everyoneTargets(roles_);
        const bool everyone = !everyoneBefore.empty() && talkTargetsInShow() == everyoneBefore;
        setRoles(config.roles);
        setPresence(config.presence.value_or(RolePresence{}));
        if (config.setlistLive) setSetlistState(config.setlistLive);
        if (everyone || talkTargetsInShow().empty()) setTalkTargets(everyoneTargets(config.roles));
        refreshConnectedCount();
        refreshShow();
        break;
    }
    case Case::mediaGrant:
        setupMedia(*message.as<MediaGrantPayload>());
        break;
    case Case::userState:
        setPresence(message.as<UserStatePayload>()->presence);
        refreshConnectedCount();
        refreshShow();
        break;
    case Case::pttGranted: {
        const auto& grant = *message.as<PttGrantedPayload>();
        grantWatchdog_.stop();
        if (!talkPressed_) {
            // Released before the grant came: the session ends at once.
            sendOnStation(ClientMessage{PttStopPayload{grant.sessionId}});
            break;
        }
        setCurrentSessionId(grant.sessionId);
        setTalking(true);
        audio_->setTransmitting(true);
        if (grant.warning == PttWarningCode::consoleOnly)
            setStatusMessage(L10n::t(StationTexts::noTargetsConnected));
        break;
    }
    case Case::pttDenied:
        grantWatchdog_.stop();
        setTalking(false);
        audio_->setTransmitting(false);
        setStatusMessage(denialText(message.as<PttDeniedPayload>()->code));
        break;
    case Case::speakerActive: {
        const auto& speaker = *message.as<SpeakerActivePayload>();
        ActiveSpeakers speakers = activeSpeakers_;
        if (speaker.active)
            speakers[speaker.sessionId] = speaker;
        else
            speakers.erase(speaker.sessionId);
        setActiveSpeakers(std::move(speakers));
        break;
    }
    case Case::forceMute:
        setTalking(false);
        audio_->setTransmitting(false);
        setCurrentSessionId(std::nullopt);
        setStatusMessage(L10n::t(localisationKey(message.as<ForceMutePayload>()->reason)));
        break;
    case Case::silenceMode: {
        const bool active = message.as<SilenceModePayload>()->active;
        setSilenceActive(active);
        if (active) stopTalk();
        break;
    }
    case Case::quickMessageReceived: {
        const auto& quick = *message.as<QuickMessageReceivedPayload>();
        appendToQuickFeed(
            {quick.alertId, quick.fromRoleId, quick.targetRoleIds, quick.label, quick.priority, now()});
        // Acknowledged each time it qualifies, also when the feed knew it already.
        const bool toProduction = std::find(quick.targetRoleIds.begin(), quick.targetRoleIds.end(),
                                            ShowDefaults::productionRoleId) != quick.targetRoleIds.end();
        if (quick.fromRoleId != ShowDefaults::productionRoleId && toProduction &&
            quick.status == AlertStatus::open)
            sendOnStation(ClientMessage{AckAlertPayload{quick.alertId}});
        break;
    }
    case Case::alertAcknowledged: {
        const auto& ack = *message.as<AlertAcknowledgedPayload>();
        AlertAcks acks = alertAcks_;
        acks[ack.alertId] = ack.acknowledgedByRoleIds;
        setAlertAcks(std::move(acks));
        break;
    }
    case Case::urgentAlert: {
        // Stage cues have their own display; only announcements go into the feed.
        const auto& alert = *message.as<UrgentAlertPayload>();
        if (!alert.cue)
            appendToQuickFeed(
                {alert.alertId, alert.fromRoleId, alert.targetRoleIds, alert.label, alert.priority, now()});
        break;
    }
    case Case::setlistSync:
        setSetlistState(message.as<SetlistSyncPayload>()->state);
        break;
    case Case::setlistAlert: {
        const auto& alert = *message.as<SetlistAlertPayload>();
        setlistAlertTimer_.stop();
        if (alert.cancel != true && alert.seconds > 0) {
            setSetlistAlertRemaining(alert.seconds);
            setSetlistAlertTitle(alert.title);
            setlistAlertTimer_.start();
        } else {
            setSetlistAlertRemaining(0);
            setSetlistAlertTitle(std::nullopt);
        }
        break;
    }
    case Case::showTimer: {
        const auto& timer = *message.as<ShowTimerPayload>();
        if (timer.cancel == true) {
            setTimerLabel(std::nullopt);
            setTimerEndsAt(std::nullopt);
            break;
        }
        // The time the server said is left, counted from our own clock: a difference between the two
        // clocks does not move the end. Bounded to a century either way, so that no figure overflows.
        constexpr double century = 100.0 * 366 * 24 * 3600 * 1000;
        const double leftMs =
            std::clamp(double(timer.endsAtMs) - double(timer.serverNowMs), -century, century);
        const auto left = std::chrono::milliseconds(static_cast<std::int64_t>(leftMs));
        setTimerLabel(timer.label);
        setTimerEndsAt(now() + std::chrono::duration_cast<SystemTime::duration>(left));
        break;
    }
    case Case::transcript: {
        const auto& transcript = *message.as<TranscriptPayload>();
        std::vector<TranscriptPayload> list = transcripts_;
        const auto same = std::find_if(list.begin(), list.end(),
                                       [&](const TranscriptPayload& t) { return t.id == transcript.id; });
        if (same != list.end()) {
            *same = transcript;
        } else {
            list.push_back(transcript);
            if (list.size() > transcriptLimit)
                list.erase(list.begin(),
                           list.begin() + static_cast<std::ptrdiff_t>(list.size() - transcriptLimit));
        }
        setTranscripts(std::move(list));
        break;
    }
    case Case::handoverAsked:
        handoverAsked(*message.as<HandoverAskedPayload>());
        break;
    case Case::error: {
        const auto& error = *message.as<ErrorPayload>();
        if (error.code == ErrorCode::roleOccupied) {
            stationRefusedJoin();
        } else if (error.code == ErrorCode::notJoined) {
            // Something went out before the join was through: said in the panel's words.
            showNotJoinedText();
        } else {
            setStatusMessage(error.message);
        }
        break;
    }
    case Case::handoverResult:
        handoverAnswered(*message.as<HandoverResultPayload>());
        break;
    case Case::pairingInfo:
    case Case::cueCleared:
    case Case::networkState:
    case Case::layoutSaved:
    case Case::calibrateMic:
    case Case::managerState:
        break;
    }
    done();
}

void AppModel::refreshConnectedCount() {
    setConnectedCount(static_cast<std::int64_t>(
        std::count_if(presence_.begin(), presence_.end(), [](const auto& entry) { return entry.second; })));
}

void AppModel::appendToQuickFeed(QuickFeedEntry entry) {
    std::vector<QuickFeedEntry> feed = quickFeed_;
    if (appendQuickFeed(feed, std::move(entry))) setQuickFeed(std::move(feed));
}

void AppModel::followCrewMessages() {
    // The station's own device hears only what is sent to the production role; the feed is to show what
    // passes between any roles, as a restart would rebuild it from the log. A message that also reaches
    // the station's device comes twice under the same alert id and goes in once.
    askEngine<std::optional<std::int64_t>>(
        [engine = engine_, guard = QPointer<AppModel>(this), this](auto done) {
            engine->onCrewMessage(
                [guard, this](const ShowEngine::CrewMessage& message) {
                    postToMain(guard, whileRunning([this, message] {
                                   appendToQuickFeed({message.alertId, message.fromRoleId,
                                                      message.targetRoleIds, message.label, message.priority,
                                                      message.at});
                               }));
                },
                std::move(done));
        },
        [this](std::optional<std::int64_t> newest) { feedFollowedAfterRow_ = newest; },
        [](const std::string& error) {
            log::engine()->warn("the quick feed does not follow the engine's messages: {}", error);
        });
}

void AppModel::setlistAlertTick() {
    const std::int64_t remaining = std::max<std::int64_t>(setlistAlertRemaining_ - 1, 0);
    setSetlistAlertRemaining(remaining);
    if (remaining >= 1) return;
    setlistAlertTimer_.stop();
    setSetlistAlertTitle(std::nullopt);
}

// ---- Media ------------------------------------------------------------------------------------------------

void AppModel::setupMedia(const MediaGrantPayload& grant) {
    if (stopped_) return;
    if (mediaLink_) mediaLink_->stop();
    std::shared_ptr<MediaLink> link;
    // A port this server could not have bound is refused before any socket is made.
    if (grant.port >= 1 && grant.port <= 65535) {
        try {
            link = MediaLink::create(kLoopback, grant.port, grant.token);
        } catch (const std::exception& error) {
            log::engine()->warn("the station's media link failed: {}", error.what());
        }
    }
    if (!link) {
        setStatusMessage(L10n::t(StationTexts::mediaFailed));
        return;
    }
    // The engine takes the new link and the new frame handler before the old link's last reference goes,
    // here on the main thread: the capture and pump threads never end a link.
    audio_->attach(link);
    audio_->setOnCapturedFrame([weak = std::weak_ptr<MediaLink>(link)](std::span<const std::int16_t> frame) {
        if (const auto held = weak.lock()) held->sendFrame(frame);
    });
    setMediaLink(std::move(link));
    startStationAudio();
}

void AppModel::startStationAudio() {
    // Every grant tries again while the audio does not run: a microphone that was missing at the first
    // grant may be there at the next.
    if (stopped_ || stationAudioStarting_ || audio_->isCapturing()) return;
    stationAudioStarting_ = true;
    stationAudio_.run([this, audio = audio_, guard = QPointer<AppModel>(this)] {
        std::optional<std::string> failure;
        try {
            if (!audio->isCapturing()) {
                audio->start();
                // A start that found the engine counting itself started (after devices went away) does
                // nothing; a restart then brings it back.
                if (!audio->isCapturing()) audio->restartCapture();
            }
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown error";
        }
        postToMain(guard, [this, failure = std::move(failure)] {
            stationAudioStarting_ = false;
            ++stationAudioStartsEnded_;
            if (stopped_ || !failure) return;
            // A link the server ended for good (refused, or the role taken) has said why; the audio failure
            // of its session must not hide that.
            if (stationState_.kind() == ControlLinkState::Case::terminal) return;
            setStatusMessage(
                failureSentence(StationTexts::micUnavailable, "the station's audio did not start", *failure));
        });
    });
}

// ---- Talk, quick messages, silence, hand-over
// ---------------------------------------------------------------

void AppModel::startTalk() {
    if (talking_) return;
    // A station that has not joined would only be refused: it says why instead.
    if (stationSeat_ != StationSeat::joined) {
        showNotJoinedText();
        return;
    }
    if (silenceActive_) return;
    // Only roles the running show has: a role a show change removed reaches nobody, and a choice of
    // nothing else is no choice.
    const RoleIdSet chosen = talkTargetsInShow();
    std::vector<std::string> targets(chosen.begin(), chosen.end());
    if (targets.empty()) {
        setStatusMessage(L10n::t(StationTexts::noTargetsChosen));
        return;
    }
    // The press goes out: an earlier refusal or time-out no longer stands (a new one sets it again).
    setStatusMessage(std::nullopt);
    setTalkPressed(true);
    PttStartPayload start;
    start.targetRoleIds = std::move(targets);
    start.priority = talkOverride_ ? 2 : 1;
    sendOnStation(ClientMessage{std::move(start)});
    grantWatchdog_.start(grantWatchdogMs);
}

AppModel::RoleIdSet AppModel::talkTargetsInShow() const {
    RoleIdSet chosen;
    for (const Role& role : roles_)
        if (talkTargets_.contains(role.id)) chosen.insert(role.id);
    return chosen;
}

AppModel::RoleIdSet AppModel::everyoneTargets(const std::vector<Role>& roles) {
    RoleIdSet ids;
    for (const Role& role : roles)
        if (role.id != ShowDefaults::productionRoleId) ids.insert(role.id);
    return ids;
}

void AppModel::grantWatchdogFired() {
    if (currentSessionId_ || !talkPressed_) return;
    setTalkPressed(false);
    setStatusMessage(L10n::t(StationTexts::noReply));
}

void AppModel::stopTalk() {
    setTalkPressed(false);
    grantWatchdog_.stop();
    audio_->setTransmitting(false);
    setTalking(false);
    if (currentSessionId_) {
        const std::string session = *currentSessionId_;
        setCurrentSessionId(std::nullopt);
        sendOnStation(ClientMessage{PttStopPayload{session}});
    }
}

bool AppModel::sendStationQuick(const std::string& buttonId) {
    if (stationSeat_ != StationSeat::joined) {
        showNotJoinedText();
        return false;
    }
    sendOnStation(ClientMessage{QuickMessagePayload{buttonId}});
    return true;
}

std::vector<PttButton> AppModel::productionQuickButtons() const {
    std::vector<PttButton> buttons;
    if (!show_) return buttons;
    for (const auto& button : show_->buttons)
        if (button.roleId == ShowDefaults::productionRoleId && button.kind == PttButtonKind::quick)
            buttons.push_back(button);
    std::stable_sort(buttons.begin(), buttons.end(),
                     [](const PttButton& a, const PttButton& b) { return a.position < b.position; });
    return buttons;
}

void AppModel::toggleSilence() {
    if (!engine_ || stopped_) return;
    askEngine<>([engine = engine_, wanted = !silenceActive_](
                    std::function<void()> answered) { engine->setSilence(wanted, std::move(answered)); },
                [] {},
                [](const std::string& error) { log::engine()->warn("silence was not switched: {}", error); });
}

// ---- Hand-over asks
// ------------------------------------------------------------------------------------------

// Every ask is a question of its own on the server, which lets its device take the role over once it has
// gone unanswered for its lifetime. So none is replaced by a later one: each is shown in its turn with the
// time it has left, and one whose time runs out (on screen or waiting) is said in the status line.

void AppModel::handoverAsked(const HandoverAskedPayload& ask) {
    const auto now = std::chrono::steady_clock::now();
    // The same request again (its lifetime changed): it takes the place of the one it repeats.
    if (shownHandover_ && shownHandover_->ask.requestId == ask.requestId) {
        shownHandover_ = OpenHandover{ask, now};
        setHandoverAsk(ask);
    } else if (auto same = std::find_if(
                   waitingHandovers_.begin(), waitingHandovers_.end(),
                   [&](const OpenHandover& open) { return open.ask.requestId == ask.requestId; });
               same != waitingHandovers_.end()) {
        *same = OpenHandover{ask, now};
    } else if (!handoverAsk_) {
        shownHandover_ = OpenHandover{ask, now};
        setHandoverAsk(ask);
    } else if (waitingHandovers_.size() >= kMostWaitingHandovers) {
        // Declined rather than dropped: one left to run out would let its device take the role over.
        log::engine()->warn("a hand-over ask was declined: {} asks already wait", waitingHandovers_.size());
        sendOnStation(ClientMessage{HandoverResponsePayload{ask.requestId, false}});
        return;
    } else {
        waitingHandovers_.push_back(OpenHandover{ask, now});
    }
    publishHandoverQueue();
    armHandoverTimer(now);
}

void AppModel::showNextHandover(std::chrono::steady_clock::time_point now, std::vector<std::string>& ranOut) {
    shownHandover_.reset();
    std::optional<HandoverAskedPayload> next;
    while (!waitingHandovers_.empty() && !next) {
        OpenHandover open = std::move(waitingHandovers_.front());
        waitingHandovers_.pop_front();
        const auto left = open.arrived + handoverLifetime(open.ask) - now;
        if (left <= std::chrono::steady_clock::duration::zero()) {
            // The server has stopped waiting for this one: nobody can answer it any more.
            ranOut.push_back(open.ask.deviceName);
            continue;
        }
        // The whole seconds it has left, so that its countdown reaches 0 no later than the server's time.
        next = open.ask;
        next->expiresInSec = std::chrono::duration_cast<std::chrono::seconds>(left).count();
        shownHandover_ = std::move(open);
    }
    // On screen first, then out of the queue: an observer never misses it between the two.
    setHandoverAsk(std::move(next));
    publishHandoverQueue();
}

void AppModel::publishHandoverQueue() {
    std::vector<HandoverAskedPayload> queue;
    for (const OpenHandover& open : waitingHandovers_)
        queue.push_back(open.ask);
    setHandoverQueue(std::move(queue));
}

void AppModel::handoverTimeUp() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> ranOut;
    // A waiting ask goes once the server's time is over; the one on screen a second later, as its
    // countdown stays at 0 for that second.
    std::erase_if(waitingHandovers_, [&](const OpenHandover& open) {
        if (open.arrived + handoverLifetime(open.ask) > now) return false;
        ranOut.push_back(open.ask.deviceName);
        return true;
    });
    const std::chrono::seconds grace(handoverGraceSec);
    if (shownHandover_ && shownHandover_->arrived + handoverLifetime(shownHandover_->ask) + grace <= now) {
        ranOut.insert(ranOut.begin(), shownHandover_->ask.deviceName);
        showNextHandover(now, ranOut);
    } else {
        publishHandoverQueue();
    }
    sayHandoversRanOut(ranOut);
    armHandoverTimer(now);
}

void AppModel::armHandoverTimer(std::chrono::steady_clock::time_point now) {
    std::optional<std::chrono::steady_clock::time_point> due;
    const auto sooner = [&](std::chrono::steady_clock::time_point at) {
        if (!due || at < *due) due = at;
    };
    if (shownHandover_)
        sooner(shownHandover_->arrived + handoverLifetime(shownHandover_->ask) +
               std::chrono::seconds(handoverGraceSec));
    for (const OpenHandover& open : waitingHandovers_)
        sooner(open.arrived + handoverLifetime(open.ask));
    if (!due) {
        handoverAskTimer_.stop();
        return;
    }
    // Rounded up, and at least a millisecond: a timer that came a little early looks again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    handoverAskTimer_.start(
        static_cast<int>(std::clamp<std::int64_t>(wait, 1, (kLongestHandoverSec + handoverGraceSec) * 1000)));
}

void AppModel::sayHandoversRanOut(const std::vector<std::string>& devices) {
    if (devices.empty()) return;
    // Added to what the line still says of earlier ones, so that none goes unsaid.
    std::string text = statusMessage_ && statusMessage_ == ranOutText_ ? *ranOutText_ : std::string();
    for (const std::string& device : devices) {
        if (!text.empty()) text += " · ";
        text +=
            L10n::t(StationTexts::handoverRanOut, {{"device", L10n::isolated(device, kLongestAskerName)}});
    }
    ranOutText_ = text;
    setStatusMessage(std::move(text));
}

void AppModel::answerHandover(bool approved) {
    if (!handoverAsk_) return;
    const std::string requestId = handoverAsk_->requestId;
    if (approved) {
        // Sent before the approval, after which the server closes this link.
        for (const OpenHandover& open : waitingHandovers_)
            sendOnStation(ClientMessage{HandoverResponsePayload{open.ask.requestId, false}});
        waitingHandovers_.clear();
    }
    sendOnStation(ClientMessage{HandoverResponsePayload{requestId, approved}});
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> ranOut;
    showNextHandover(now, ranOut);
    sayHandoversRanOut(ranOut);
    armHandoverTimer(now);
}

std::optional<AppModel::SpeakerInfo> AppModel::speakerInfo() const {
    if (activeSpeakers_.empty()) return std::nullopt;
    const SpeakerActivePayload& speaker = activeSpeakers_.begin()->second;
    const auto nameOf = [this](const std::string& id) { return deviceRoleName(roles_, id); };
    SpeakerInfo info;
    info.roleName = nameOf(speaker.fromRoleId);
    // A list of names: each in an isolate of its own, so that names of either direction keep their places.
    for (const auto& target : speaker.targetRoleIds) {
        if (!info.targets.empty()) info.targets += ", ";
        info.targets += L10n::isolated(nameOf(target));
    }
    return info;
}

std::string AppModel::denialText(PttDenialCode code) {
    return L10n::t(localisationKey(code));
}

// ---- The stop
// -----------------------------------------------------------------------------------------------

void AppModel::stopStation() {
    stationEvents_.clear();
    stationRetryTimer_.stop();
    stationLobbyTimer_.stop();
    // Closed before the engine ends, so that the engine's close is not taken for a reason to come back.
    if (stationLink_) stationLink_->close();
    stationAudio_.stop();
    audio_->stop();
    if (mediaLink_) mediaLink_->stop();
}

} // namespace ov
