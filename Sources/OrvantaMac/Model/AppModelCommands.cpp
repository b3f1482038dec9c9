// The operator's commands of the model: device assignment, live control, show and setlist edits, the show
// library, manager accounts, archives, history, the pairing code and the automatic backups.

#include "OVDomain/ShowTexts.hpp"
#include "OVFoundation/Log.hpp"
#include "OVLocale/L10n.hpp"
#include "OVPersistence/StoreSettings.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Model/Backup.hpp"
#include "OrvantaMac/Model/EngineCall.hpp"
#include "OrvantaMac/Model/FailureText.hpp"
#include "OrvantaMac/Model/HistoryFiles.hpp"

#include <QSettings>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <utility>

#ifndef OV_VERSION
// Empty stands for a build that gave no version; currentVersion() tests for that and puts its own
// default in its place.
#define OV_VERSION ""
#endif

namespace ov {

namespace {

constexpr const char* kAlertSecondsKey = "orvanta-alert-seconds";
// savedAlertSeconds() falls back to this when the stored value is absent, not a number, or outside
// the two limits below.
constexpr std::int64_t kAlertSecondsDefault = 30;
constexpr std::int64_t kAlertSecondsMin = 1;
constexpr std::int64_t kAlertSecondsMax = 600;

// Runs a completion with `failure` when there is one to run.
void complete(const AppModel::CommandDone& done, std::optional<std::string> failure = std::nullopt) {
    // A command may be called without a completion. Calling an empty std::function throws
    // std::bad_function_call, so completions pass through this test.
    if (done) done(std::move(failure));
}

// What the operator reads when the engine gave no answer (it is stopping) or the call could not be made:
// the reason, in English, is for the log.
std::string engineFailureText(const std::string& error) {
    // Building the text also writes the log entry, so call it once per failure and hand the
    // returned string on to whoever needs it.
    log::engine()->warn("a command got no answer from the show engine: {}", error);
    return L10n::t("p.editor.saveFailed");
}

// The failure side of an engine call: `first` (a pull that shows where things stand), then the completion
// hears the failure in the panel's words.
std::function<void(const std::string&)> failedThen(std::function<void()> first, AppModel::CommandDone done) {
    // Both callables are moved into the returned handler, which owns them until the engine call
    // fails.
    return [first = std::move(first), done = std::move(done)](const std::string& error) {
        // Whatever `first` starts is not waited for: on this path the completion may run before
        // the pull has landed, unlike the success paths that hand their completion to a refresh.
        if (first) first();
        complete(done, engineFailureText(error));
    };
}

// Trims spaces, tabs and the other Unicode space separators from both ends; line breaks are kept.
std::string trimSpaceSeparators(const std::string& text) {
    // ICU indexes count UTF-16 units, while char32At() and moveIndex32() work in whole code
    // points, so a character made of a surrogate pair is neither split nor misread at either end.
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    const auto space = [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; };
    std::int32_t begin = 0;
    std::int32_t end = s.length();
    while (begin < end && space(s.char32At(begin)))
        begin = s.moveIndex32(begin, 1);
    // `end` is exclusive, so the character before it is tested. For "a b " it starts at 4, the
    // space at index 3 moves it to 3, and the 'b' at index 2 stops the loop. Text made only of
    // separators ends with begin == end and gives an empty string.
    while (end > begin) {
        const std::int32_t previous = s.moveIndex32(end, -1);
        if (!space(s.char32At(previous))) break;
        end = previous;
    }
    std::string out;
    s.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

// True when the text holds nothing but white space of any script (no-break and ideographic spaces, line
// breaks and tabs included).
bool blankAfterTrim(const std::string& text) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    // One character that is not white space settles the answer. Empty text never enters the loop
    // and counts as blank.
    for (std::int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
        if (!u_isUWhiteSpace(s.char32At(i))) return false;
    return true;
}

// The feed helpers work on ov::QuickFeedEntry while the model holds its own nested type of the
// same name. Both conversions fill the fields by position, so a field added or moved in either
// struct must be matched here and in fromFeedEntry().
QuickFeedEntry toFeedEntry(const AppModel::QuickFeedEntry& e) {
    return {e.id, e.fromRoleId, e.targetRoleIds, e.label, e.priority, e.at};
}

AppModel::QuickFeedEntry fromFeedEntry(const QuickFeedEntry& e) {
    return {e.id, e.fromRoleId, e.targetRoleIds, e.label, e.priority, e.at};
}

// Runs `step` on a later turn of the main thread while the model runs: a command's answer never comes
// inside the command's own call.
template <class Step>
void later(AppModel* model, Step step) {
    postToMain(QPointer<AppModel>(model), [model, step = std::move(step)]() mutable {
        // The stopped state is read when the turn comes, not when the step is queued: a step
        // queued just before the model stops is dropped and its completion never runs.
        if (!model->stopped()) step();
    });
}

// Nothing is posted when there is no completion. Otherwise `failure` is kept by value until the
// later turn, when the caller's own string may be gone.
void completeLater(AppModel* model, AppModel::CommandDone done, std::optional<std::string> failure) {
    if (done) later(model, [done = std::move(done), failure = std::move(failure)] { done(failure); });
}

} // namespace

std::string AppModel::currentVersion() {
    const std::string version = OV_VERSION;
    // The macro is compiled in as a string literal, so an unset version shows up as empty text
    // rather than as a missing symbol.
    return version.empty() ? std::string("2.0.0") : version;
}

// The common gate of the commands. On false the caller must simply return: without an engine
// `done` has already been queued with the failure text, and calling it again would complete the
// command twice.
bool AppModel::commandMayGo(const CommandDone& done) {
    // A stopped model drops the command silently. Its completion is not called, so callers must
    // not count on one after the stop.
    if (stopped_) return false;
    if (!engine_) {
        completeLater(this, done, L10n::t("p.app.serverNotUp"));
        return false;
    }
    return true;
}

// Parks `done` for the answer of a pull. True tells the caller that it still has to ask for that
// pull; false means that nothing is to be asked, because the model is stopped or has no engine.
bool AppModel::waitForPull(Waiters& waiting, std::function<void()> done) {
    if (stopped_) return false;
    if (!engine_) {
        // With no engine there is no answer to wait for, so the callback is released on a later
        // turn with the model's data left as it is.
        if (done) postToMain(QPointer<AppModel>(this), whileRunning(std::move(done)));
        return false;
    }
    // An empty callback is parked too. runAll() skips it, but its presence makes the list
    // non-empty, which is how pullAnswered() sees that somebody asked again.
    waiting.push_back(std::move(done));
    return true;
}

void AppModel::runAll(Waiters& waiting) {
    // The list is emptied before the first callback runs. A callback may ask for another pull and
    // so add to `waiting`, which would invalidate the iteration if the loop ran over the member
    // itself.
    for (auto& done : std::exchange(waiting, {}))
        if (done) done();
}

// Separates those whom the pull about to start will serve from those who ask later. The batch is
// shared because the answer handler and the failure handler of one call both need it.
std::shared_ptr<AppModel::Waiters> AppModel::takeWaiters(Waiters& waiting) {
    return std::make_shared<Waiters>(std::exchange(waiting, {}));
}

// Ends a pull for the callers that keep a LatestPull. `issue` starts the next pull and `apply`
// stores the answer in the model. Both are called, if at all, before this returns, so callers may
// pass an `apply` that captures their locals by reference.
void AppModel::pullAnswered(LatestPull& pull, Waiters& waiting, const std::shared_ptr<Waiters>& batch,
                            const std::function<void()>& issue, const std::function<void()>& apply) {
    if (!pull.answered()) {
        // Its answer may predate what the newer request was made for: everyone waits for the next.
        batch->insert(batch->end(), std::make_move_iterator(waiting.begin()),
                      std::make_move_iterator(waiting.end()));
        // The earlier waiters stay in front: a batch of A and B with C waiting becomes A, B, C.
        // The list must be put back before issue() runs, because issue() takes its own batch from
        // it.
        waiting = std::move(*batch);
        issue();
        return;
    }
    // The model is updated before the callbacks run, so a completion that reads it sees the new
    // data.
    apply();
    runAll(*batch);
    // Asked for while this one was under way, and no pull of their own followed: one more.
    if (!waiting.empty() && pull.request()) issue();
}

// Releases everyone, including those who asked while the pull was under way, since no further pull
// is started here. The callbacks take no argument and so cannot tell a failed pull from a good
// one; the data they then read is the old data.
void AppModel::pullFailed(LatestPull& pull, Waiters& waiting, Waiters& batch) {
    // The pull is closed before any callback runs, as a callback may itself ask for the next one.
    pull.failed();
    runAll(batch);
    runAll(waiting);
}

void AppModel::refreshShow(std::function<void()> done) {
    // The callback is parked first and the overload without a parameter is called after it, so the
    // callback is already in the list when the pull is asked for.
    if (waitForPull(showPullWaiting_, std::move(done))) refreshShow();
}

void AppModel::refreshDevices(std::function<void()> done) {
    if (waitForPull(devicesWaiting_, std::move(done))) refreshDevices();
}

// ---- Devices ---------------------------------------------------------------------------------------------

void AppModel::refreshAfterDeviceCommand() {
    refreshDevices();
    refreshShow();
}

// Without an engine this still asks for both refreshes, which is why it does its own checks
// instead of using commandMayGo().
void AppModel::assignDevice(const std::string& deviceId, const std::string& roleId, CommandDone done) {
    if (stopped_) return;
    if (!engine_) {
        refreshAfterDeviceCommand();
        completeLater(this, done, L10n::t("p.app.serverNotUp"));
        return;
    }
    // One ending for both outcomes: an engine failure is turned into a refusal text and takes the
    // same path, so the lists are pulled again whether or not the device was moved.
    const auto answered = [this, done](std::optional<std::string> refusal) {
        // The engine refuses to move the station's own device: its link would be closed for good.
        if (refusal) setStatusMessage(*refusal);
        // The completion comes once the devices and the show pulled after the command have landed.
        refreshDevices([] {});
        refreshShow([done, refusal] { complete(done, refusal); });
    };
    askEngine<std::optional<std::string>>(
        [engine = engine_, deviceId, roleId](auto reply) { engine->assignDevice(deviceId, roleId, reply); },
        answered, [answered](const std::string& error) { answered(engineFailureText(error)); });
}

// Works like assignDevice(): a refusal or a missing answer goes to the status line, both lists are
// pulled again in either case, and the completion carries the same text.
void AppModel::unpairDevice(const std::string& deviceId, CommandDone done) {
    if (stopped_) return;
    if (!engine_) {
        refreshAfterDeviceCommand();
        completeLater(this, done, L10n::t("p.app.serverNotUp"));
        return;
    }
    const auto answered = [this, done](std::optional<std::string> refusal) {
        if (refusal) setStatusMessage(*refusal);
        // The completion comes once the devices and the show pulled after the command have landed.
        refreshDevices([] {});
        refreshShow([done, refusal] { complete(done, refusal); });
    };
    askEngine<std::optional<std::string>>(
        [engine = engine_, deviceId](auto reply) { engine->unpairDevice(deviceId, reply); }, answered,
        [answered](const std::string& error) { answered(engineFailureText(error)); });
}

// ---- Live control ----------------------------------------------------------------------------------------

AppModel::RoleIds AppModel::cueTargets(const std::string& cueId) const {
    // The targets are worked out from the model's copy of the show, not from the engine's reply.
    // No show, no cue list or an unknown cue gives an empty list.
    if (!show_ || !show_->cues) return {};
    const auto& cues = *show_->cues;
    const auto cue = std::find_if(cues.begin(), cues.end(), [&](const StageCue& c) { return c.id == cueId; });
    if (cue == cues.end()) return {};
    const std::string& target = cue->target;
    // Stands for each role of the show except the production role. With roles A, B and production
    // the result is A and B.
    if (target == "__all__") {
        RoleIds ids;
        for (const auto& role : show_->roles)
            if (role.id != ShowDefaults::productionRoleId) ids.push_back(role.id);
        return ids;
    }
    constexpr std::string_view groupPrefix = "group:";
    if (target.starts_with(groupPrefix)) {
        // What follows the prefix is the group's id, so "group:g1" looks up "g1". A group that is
        // not in the show gives no targets, instead of being taken for a role id.
        if (const Group* group = show_->group(target.substr(groupPrefix.size()))) return group->memberRoleIds;
        return {};
    }
    // Other text is taken as one role id and returned as it is, without checking that the show has
    // such a role.
    return {target};
}

// Makes an alert the latest one: it records the id and the targets and opens an empty
// acknowledgement set. sendCue() and announce() both end here once the engine has given an id.
void AppModel::noteAlertSent(const std::string& alertId, RoleIds targets) {
    setLastSentAlertId(alertId);
    // The changes are made on a copy and handed over once at the end, so the setter gets the
    // finished table and not one state per step.
    AlertAcks acks = alertAcks_;
    acks[alertId] = {};
    // An id that is already listed is taken out before it is appended. Otherwise it would stand
    // twice, and dropping the older place would erase the acknowledgements of an alert that is
    // still current.
    sentAlertOrder_.erase(std::remove(sentAlertOrder_.begin(), sentAlertOrder_.end(), alertId),
                          sentAlertOrder_.end());
    sentAlertOrder_.push_back(alertId);
    // Only the newest alerts' acknowledgements are kept: one entry per alert sent would grow for ever.
    while (sentAlertOrder_.size() > alertAcksKept) {
        // The order list and the table must shrink together, as the list alone knows which entry
        // is oldest. If three were kept, adding d to a, b, c would drop a from both.
        acks.erase(sentAlertOrder_.front());
        sentAlertOrder_.erase(sentAlertOrder_.begin());
    }
    setAlertAcks(std::move(acks));
    setLastSentAlertTargets(std::move(targets));
}

// `sent` hears the alert's id, or nothing when the engine is absent, gave no alert or did not
// answer; it cannot tell these cases apart.
void AppModel::sendCue(const std::string& cueId, CueKind kind, std::optional<std::int64_t> countdownSec,
                       AlertSent sent) {
    if (stopped_) return;
    if (!engine_) {
        if (sent) later(this, [sent] { sent(std::nullopt); });
        return;
    }
    askEngine<std::optional<std::string>>(
        [engine = engine_, cueId, kind, countdownSec](auto reply) {
            engine->sendCue(cueId, kind, countdownSec, reply);
        },
        [this, cueId, sent](std::optional<std::string> alertId) {
            // No alert: the show has no such cue or its target names no role; nothing changes.
            if (alertId) noteAlertSent(*alertId, cueTargets(cueId));
            // Runs after the alert has been noted, so the callback finds the last sent alert and
            // its targets already up to date.
            if (sent) sent(std::move(alertId));
        },
        [sent](const std::string&) {
            if (sent) sent(std::nullopt);
        });
}

void AppModel::panelAcknowledge(const std::string& roleId) {
    if (stopped_ || !lastSentAlertId_ || !engine_) return;
    // The id is copied when the command is given. The member may name another alert, or none, by
    // the time the engine call runs.
    askEngine<>([engine = engine_, alertId = *lastSentAlertId_,
                 roleId](auto reply) { engine->panelAcknowledge(alertId, roleId, reply); },
                [] {}, [](const std::string&) {});
}

// The panel forgets its last alert at once, without waiting for the engine and even when there is
// none. A failed call is not reported and does not bring the alert back.
void AppModel::clearCue() {
    if (stopped_ || !lastSentAlertId_) return;
    if (engine_)
        askEngine<>(
            [engine = engine_, alertId = *lastSentAlertId_](auto reply) { engine->clearCue(alertId, reply); },
            [] {}, [](const std::string&) {});
    // From here panelAcknowledge() and a second clearCue() do nothing until another alert is
    // noted. The call above has its own copy of the id, so clearing the member does not affect it.
    setLastSentAlertId(std::nullopt);
}

void AppModel::announce(const std::string& text, std::int64_t priority, AlertSent sent) {
    if (stopped_) return;
    // Blank text sends nothing, nor one of nothing but characters the engine leaves out (a bell, a direction
    // override); otherwise the text goes out as typed (untrimmed), less those.
    const std::string said = ShowTexts::announcement(text);
    // The test is on the cleaned text, not on what was typed, so input that becomes blank only
    // through the cleaning is caught as well. The caller hears of it as of a failed send.
    if (blankAfterTrim(said) || !engine_) {
        if (sent) later(this, [sent] { sent(std::nullopt); });
        return;
    }
    askEngine<std::string>(
        [engine = engine_, said, priority](auto reply) {
            engine->announce(said, std::nullopt, priority, std::nullopt, reply);
        },
        [this, sent](std::string alertId) {
            // The same set that cueTargets() gives for "__all__". If no show is loaded the list
            // stays empty, but the alert is still noted.
            RoleIds targets;
            if (show_)
                for (const auto& role : show_->roles)
                    if (role.id != ShowDefaults::productionRoleId) targets.push_back(role.id);
            noteAlertSent(alertId, std::move(targets));
            if (sent) sent(std::move(alertId));
        },
        [sent](const std::string&) {
            if (sent) sent(std::nullopt);
        });
}

// A length below one second, a missing engine and a stopped model are all ignored without a word;
// there is no completion through which the caller could hear of it.
void AppModel::startTimer(std::int64_t seconds, const std::string& label) {
    if (stopped_ || seconds < 1 || !engine_) return;
    askEngine<>([engine = engine_, seconds,
                 label](auto reply) { engine->startShowTimer(label, seconds, timerBlinkAtSec, reply); },
                [] {}, [](const std::string&) {});
}

void AppModel::cancelTimer() {
    if (stopped_ || !engine_) return;
    askEngine<>([engine = engine_](auto reply) { engine->cancelShowTimer(reply); }, [] {},
                [](const std::string&) {});
}

// The engine's reply carries no result. A completion without a failure therefore means that the
// engine answered and the show was pulled again, not that the action changed something.
void AppModel::setlist(SetlistAction action, std::optional<std::string> itemId,
                       std::optional<std::int64_t> seconds, CommandDone done) {
    if (stopped_) return;
    if (!engine_) {
        refreshShow();
        completeLater(this, done, L10n::t("p.app.serverNotUp"));
        return;
    }
    // On success the completion waits for the pulled show. On failure the pull is only started and
    // the completion runs straight away.
    askEngine<>([engine = engine_, action, itemId = std::move(itemId),
                 seconds](auto reply) { engine->setlistAction(action, itemId, seconds, reply); },
                [this, done] { refreshShow([done] { complete(done); }); },
                failedThen([this] { refreshShow(); }, done));
}

// Has the same endings as setlist(). An empty `itemId` is passed on to the engine unchanged.
void AppModel::cueSetlistItem(std::optional<std::string> itemId, CommandDone done) {
    if (stopped_) return;
    if (!engine_) {
        refreshShow();
        completeLater(this, done, L10n::t("p.app.serverNotUp"));
        return;
    }
    askEngine<>(
        [engine = engine_, itemId = std::move(itemId)](auto reply) { engine->cueSetlistItem(itemId, reply); },
        [this, done] { refreshShow([done] { complete(done); }); },
        failedThen([this] { refreshShow(); }, done));
}

void AppModel::muteDevice(const std::string& deviceId) {
    if (stopped_ || !engine_) return;
    askEngine<>([engine = engine_, deviceId](auto reply) { engine->forceMute(deviceId, reply); }, [] {},
                [](const std::string&) {});
}

// Reads the setting afresh on each call and does not write a corrected value back, so a bad entry
// stays stored until the next setSavedAlertSeconds().
std::int64_t AppModel::savedAlertSeconds() {
    bool ok = false;
    const qlonglong stored = QSettings().value(QString::fromLatin1(kAlertSecondsKey)).toLongLong(&ok);
    // A value out of range is not pulled to the nearest limit: 0 and 601 both give 30. A missing
    // key gives an invalid QVariant, for which `ok` is false.
    if (!ok || stored < kAlertSecondsMin || stored > kAlertSecondsMax) return kAlertSecondsDefault;
    return stored;
}

void AppModel::setSavedAlertSeconds(std::int64_t seconds) {
    // Here the value is clamped instead, so 0 is stored as 1 and 900 as 600, and what was written
    // can be read back.
    QSettings().setValue(QString::fromLatin1(kAlertSecondsKey),
                         static_cast<qlonglong>(std::clamp(seconds, kAlertSecondsMin, kAlertSecondsMax)));
}

// ---- Show and setlist edits ------------------------------------------------------------------------------

std::optional<ShowEngine::ShowEdit> AppModel::showEditBase() const {
    // An edit carries the values it was built from. If a second edit started from the model's show
    // while the first was still on its way, it would send the old values and undo the first; so it
    // starts from the newest one sent.
    if (!pendingShowEdits_.empty()) return pendingShowEdits_.back().second;
    // Generation 0 is no show the engine runs: an edit on it would only be refused.
    if (!show_ || showGeneration_ == 0) return std::nullopt;
    // The generation travels with the edit and ties it to the running show it was taken from.
    return ShowEngine::ShowEdit::of(ShowEngine::RunningShow{*show_, showGeneration_});
}

std::optional<ShowEngine::SetlistEdit> AppModel::setlistEditBase() const {
    // Setlist edits have a list of their own. A show edit still on its way is not looked at here,
    // only earlier setlist edits are.
    if (!pendingSetlistEdits_.empty()) return pendingSetlistEdits_.back().second;
    // Generation 0 is no show the engine runs: an edit on it would only be refused.
    if (!show_ || showGeneration_ == 0) return std::nullopt;
    return ShowEngine::SetlistEdit::of(ShowEngine::RunningShow{*show_, showGeneration_});
}

// A failed store gets a sentence from the panel's texts, made with the engine's message. For the
// other kinds the engine's message is itself what the operator reads.
std::string AppModel::editFailureText(const ShowEngine::ShowEditFailure& failure) const {
    if (failure.kind == ShowEngine::ShowEditFailure::Kind::saveFailed)
        return failureSentence("p.editor.saveFailed", "the show edit was not stored", failure.message);
    return failure.message;
}

// Shared by both kinds of edit; `apply` picks the engine method. The edit joins `pending`, goes to
// the engine, and leaves the list when it is refused, gets no answer, or the show pulled after it
// has landed.
template <class Edit, class Apply>
void AppModel::sendEdit(PendingEdits<Edit>& pending, Edit edit, Apply apply, CommandDone done,
                        EditRefusal refusal) {
    if (stopped_) return;
    if (!engine_) {
        refreshShow();
        completeLater(this, done, L10n::t("p.app.serverNotUp"));
        return;
    }
    // The edit is the base of the next one until the show pulled after it has landed: until then the
    // model's show does not hold it yet.
    const std::uint64_t number = ++editsSent_;
    // The list gets a copy, because the original is moved into the engine call below. The number
    // comes from one counter for both lists and so names exactly one edit.
    pending.emplace_back(number, edit);
    // Entries are removed by number, not by place, as several edits can be pending at once.
    // `pending` is held by reference, so it must be a member of the model and not a local of the
    // caller.
    const auto settle = [&pending, number] {
        std::erase_if(pending, [number](const auto& entry) { return entry.first == number; });
    };
    const auto refused = [this, done, settle, refusal](const std::string& text) {
        // The refused edit is taken out before the completion runs; a completion that starts a new
        // edit at once must not find the refused one as its base.
        settle();
        if (refusal == EditRefusal::statusLine) setStatusMessage(text);
        complete(done, text);
    };
    askEngine<ShowEngine::ShowEditResult>(
        [engine = engine_, edit = std::move(edit), apply](auto reply) { apply(*engine, edit, reply); },
        [this, done, settle, refused](ShowEngine::ShowEditResult result) {
            // A value in the result is the failure; an empty result means that the edit was
            // accepted.
            if (result) {
                refused(editFailureText(*result));
                return;
            }
            refreshShow([done, settle] {
                // Only now does the model's show hold the edit, so only now may the next edit
                // start from the show again. It is settled before the completion for the same
                // reason as in `refused`.
                settle();
                complete(done);
            });
        },
        [refused](const std::string& error) { refused(engineFailureText(error)); });
}

void AppModel::applyShowEdit(ShowEngine::ShowEdit edit, CommandDone done) {
    sendEdit(
        pendingShowEdits_, std::move(edit),
        [](ShowEngine& engine, const ShowEngine::ShowEdit& e, auto reply) { engine.applyShowEdit(e, reply); },
        std::move(done), EditRefusal::statusLine);
}

// A refusal is given to the completion alone and not to the status line, so a caller that passes
// no completion never learns of it.
void AppModel::applySetlistEdit(ShowEngine::SetlistEdit edit, CommandDone done) {
    sendEdit(
        pendingSetlistEdits_, std::move(edit),
        [](ShowEngine& engine, const ShowEngine::SetlistEdit& e, auto reply) {
            engine.applySetlistEdit(e, reply);
        },
        std::move(done), EditRefusal::completionOnly);
}

// Replaces nothing in the model by itself: the lineup goes to the engine and the show is pulled
// again once it is accepted. It is not added to the pending edits, so a later edit does not start
// from it.
void AppModel::applyLineup(ShowTemplates::BuildResult lineup, CommandDone done) {
    if (!commandMayGo(done)) return;
    // Only the show id and the generation are used. They may come from an edit still on its way,
    // which carries those of the show it was built on.
    const auto base = showEditBase();
    if (!base) {
        completeLater(this, done, L10n::t("p.quick.showNotLoaded"));
        return;
    }
    askEngine<ShowEngine::ShowEditResult>(
        [engine = engine_, showId = base->showId, generation = base->generation,
         lineup = std::move(lineup)](auto reply) { engine->applyLineup(showId, generation, lineup, reply); },
        [this, done](ShowEngine::ShowEditResult result) {
            // A refusal is told to the completion only, and no pull follows it.
            if (result) {
                complete(done, editFailureText(*result));
                return;
            }
            refreshShow([done] { complete(done); });
        },
        [done](const std::string& error) { complete(done, engineFailureText(error)); });
}

void AppModel::setAdvanceMode(SetlistAdvanceMode mode, CommandDone done) {
    if (stopped_) return;
    auto base = setlistEditBase();
    if (!base) {
        completeLater(this, done, L10n::t("p.app.serverNotUp"));
        return;
    }
    // One field is changed on an otherwise full copy, so the other setlist values, including those
    // of edits still pending, go out unchanged.
    base->setlistAdvance = mode;
    applySetlistEdit(std::move(*base), std::move(done));
}

// ---- Show library ----------------------------------------------------------------------------------------

void AppModel::refreshShows(std::function<void()> done) {
    // The callback is parked before request() is asked. When request() is false nothing is issued
    // here, and pullAnswered() or pullFailed() of the running pull takes care of the parked
    // callback.
    if (waitForPull(showsWaiting_, std::move(done)) && showsPull_.request()) issueShowsPull();
}

void AppModel::issueShowsPull() {
    using Summaries = std::vector<ShowEngine::ShowSummary>;
    using Templates = std::vector<ShowStore::UserTemplate>;
    // Two visits; the second answer ends the pull and both lists are applied together.
    const auto batch = takeWaiters(showsWaiting_);
    // Carries the first answer to the handler of the second. It stays empty if the first call
    // fails.
    auto shows = std::make_shared<std::optional<Summaries>>();
    // A failure here is passed over: the second answer still ends the pull, and the summaries
    // shown so far stay in place while the templates are renewed.
    askEngine<Summaries>([engine = engine_](auto reply) { engine->listShows(reply); },
                         [shows](Summaries listed) { *shows = std::move(listed); },
                         [](const std::string&) {});
    askEngine<Templates>(
        [engine = engine_](auto reply) { engine->listUserTemplates(reply); },
        [this, shows, batch](Templates templates) {
            // The last lambda captures by reference, `templates` among them. That holds only
            // because pullAnswered() calls it before returning and does not keep it.
            pullAnswered(
                showsPull_, showsWaiting_, batch, [this] { issueShowsPull(); },
                [&] {
                    if (*shows) setShowSummaries(std::move(**shows));
                    setUserTemplates(std::move(templates));
                });
        },
        [this, batch](const std::string&) { pullFailed(showsPull_, showsWaiting_, *batch); });
}

// Used after commands that can change the running show or its name. `pulled` waits for the show
// only; the library list may still be on its way when it runs.
void AppModel::afterShowSwitch(std::function<void()> pulled) {
    refreshShows();
    // The pairing link carries the show's name: rebuilt once the pull has brought the new one.
    refreshShow([this, pulled = std::move(pulled)] {
        // Comes before `pulled`, so a completion that reads the pairing link finds the rebuilt
        // one.
        rebuildPairingLink();
        if (pulled) pulled();
    });
}

void AppModel::createShow(const std::string& name, CommandDone done) {
    if (stopped_) return;
    if (!engine_) {
        afterShowSwitch();
        completeLater(this, done, L10n::t("p.app.serverNotUp"));
        return;
    }
    askEngine<ShowEngine::ShowCreation>(
        [engine = engine_, name](auto reply) { engine->createShow(name, reply); },
        [this, done](ShowEngine::ShowCreation made) {
            std::optional<std::string> failure;
            // A missing id is what marks the failure. The engine's own text is used if it gave
            // one, otherwise the general sentence for a failed save.
            if (!made.id) failure = made.error.value_or(L10n::t("p.editor.saveFailed"));
            // The pulls are made after a failure too, and the completion gets the failure only
            // when the show has been pulled.
            afterShowSwitch([done, failure] { complete(done, failure); });
        },
        failedThen([this] { afterShowSwitch(); }, done));
}

// Only the library is pulled, as the copy does not become the running show. The completion is not
// tied to that pull and may run before the copy is in the list.
void AppModel::duplicateShow(const std::string& id, CommandDone done) {
    if (!commandMayGo(done)) return;
    askEngine<std::optional<std::string>>(
        [engine = engine_, id](auto reply) { engine->duplicateShow(id, reply); },
        [this, done](std::optional<std::string> copy) {
            refreshShows();
            if (copy)
                complete(done);
            else
                complete(done, L10n::t("p.editor.saveFailed"));
        },
        failedThen([this] { refreshShows(); }, done));
}

// The renamed show may be the running one, whose name the pairing link carries. So this takes the
// path of a show switch and not just a new library list.
void AppModel::renameShow(const std::string& id, const std::string& name, CommandDone done) {
    if (!commandMayGo(done)) return;
    askEngine<>([engine = engine_, id, name](auto reply) { engine->renameShow(id, name, reply); },
                [this, done] { afterShowSwitch([done] { complete(done); }); },
                failedThen([this] { afterShowSwitch(); }, done));
}

// `deleted` hears false for a refusal, a missing engine and a missing answer alike. After an
// answer it runs once the library has been pulled; after a failed call it runs at once.
void AppModel::deleteShow(const std::string& id, Answer<bool> deleted) {
    if (stopped_) return;
    if (!engine_) {
        if (deleted) later(this, [deleted] { deleted(false); });
        return;
    }
    askEngine<bool>([engine = engine_, id](auto reply) { engine->deleteShow(id, reply); },
                    [this, deleted](bool done) {
                        // The running show is not deleted; the list still holds it.
                        refreshShows([deleted, done] {
                            if (deleted) deleted(done);
                        });
                    },
                    [this, deleted](const std::string&) {
                        refreshShows();
                        if (deleted) deleted(false);
                    });
}

void AppModel::activateShow(const std::string& id, CommandDone done) {
    if (!commandMayGo(done)) return;
    askEngine<std::optional<std::string>>(
        [engine = engine_, id](auto reply) { engine->activateShow(id, reply); },
        [this, done](std::optional<std::string> refusal) {
            // A refused switch is followed by the same pulls as a successful one, so the panel
            // shows what the engine really runs in both cases.
            afterShowSwitch([done, refusal] { complete(done, refusal); });
        },
        failedThen([this] { afterShowSwitch(); }, done));
}

// User templates come with the library pull, so refreshShows() is what brings the new one into the
// model.
void AppModel::saveCurrentAsTemplate(const std::string& name, CommandDone done) {
    if (!commandMayGo(done)) return;
    askEngine<>([engine = engine_, name](auto reply) { engine->saveCurrentAsTemplate(name, reply); },
                [this, done] { refreshShows([done] { complete(done); }); },
                failedThen([this] { refreshShows(); }, done));
}

void AppModel::createShowFromTemplate(const std::string& templateId, const std::string& name,
                                      CommandDone done) {
    if (!commandMayGo(done)) return;
    askEngine<ShowEngine::ShowCreation>(
        [engine = engine_, templateId, name](auto reply) {
            engine->createShowFromTemplate(templateId, name, reply);
        },
        [this, done](ShowEngine::ShowCreation made) {
            std::optional<std::string> failure;
            // The result is read as in createShow(): no id means failure, with the engine's text
            // preferred to the general one.
            if (!made.id) failure = made.error.value_or(L10n::t("p.editor.saveFailed"));
            afterShowSwitch([done, failure] { complete(done, failure); });
        },
        failedThen([this] { afterShowSwitch(); }, done));
}

void AppModel::deleteUserTemplate(const std::string& id, CommandDone done) {
    if (!commandMayGo(done)) return;
    askEngine<>([engine = engine_, id](auto reply) { engine->deleteUserTemplate(id, reply); },
                [this, done] { refreshShows([done] { complete(done); }); },
                failedThen([this] { refreshShows(); }, done));
}

// ---- Manager accounts ------------------------------------------------------------------------------------

void AppModel::refreshManagerAccounts(std::function<void()> done) {
    if (waitForPull(accountsWaiting_, std::move(done)) && accountsPull_.request()) issueAccountsPull();
}

void AppModel::issueAccountsPull() {
    using Accounts = std::vector<ShowStore::ManagerAccount>;
    // Taken before the call is made, so somebody who asks while it is under way lands in the
    // emptied list and is not told that an older answer was his.
    const auto batch = takeWaiters(accountsWaiting_);
    askEngine<Accounts>(
        [engine = engine_](auto reply) { engine->listManagerAccounts(reply); },
        [this, batch](Accounts accounts) {
            pullAnswered(
                accountsPull_, accountsWaiting_, batch, [this] { issueAccountsPull(); },
                [&] { setManagerAccounts(std::move(accounts)); });
        },
        [this, batch](const std::string&) { pullFailed(accountsPull_, accountsWaiting_, *batch); });
}

// The first two causes have a fixed text of their own. A store failure leaves the switch and gets
// a sentence made with the reason.
std::string AppModel::accountRefusalText(const ShowEngine::AccountRefusal& refusal) {
    using Cause = ShowEngine::AccountRefusal::Cause;
    switch (refusal.cause) {
    case Cause::usernameTaken:
        return L10n::t("p.managers.usernameTaken");
    case Cause::noSuchAccount:
        return L10n::t("p.managers.accountGone");
    case Cause::storeFailed:
        break;
    }
    return failureSentence("p.managers.saveFailed", "the manager account was not saved", refusal.text);
}

void AppModel::saveManagerAccount(ShowStore::ManagerAccount account, std::optional<std::string> password,
                                  CommandDone done) {
    if (!commandMayGo(done)) return;
    // Refusals and missing answers both end here, so the list is pulled again and the status line
    // set in one place.
    const auto answered = [this, done](std::optional<std::string> refusal) {
        if (refusal) setStatusMessage(*refusal);
        // The list is reloaded either way; the completion runs once it is.
        refreshManagerAccounts([done, refusal] { complete(done, refusal); });
    };
    using Refusal = std::optional<ShowEngine::AccountRefusal>;
    askEngine<Refusal>(
        [engine = engine_, account = std::move(account), password = std::move(password)](auto reply) {
            engine->saveManagerAccount(account, password, reply);
        },
        [answered](Refusal refusal) {
            // The text is wrapped in an optional by hand because both arms of the conditional need
            // a common type: a plain string and std::nullopt have none.
            answered(refusal ? std::optional(accountRefusalText(*refusal)) : std::nullopt);
        },
        [answered](const std::string& error) {
            answered(failureSentence("p.managers.saveFailed", "a manager account save got no answer", error));
        });
}

void AppModel::deleteManagerAccount(const std::string& id, CommandDone done) {
    if (!commandMayGo(done)) return;
    askEngine<>([engine = engine_, id](auto reply) { engine->deleteManagerAccount(id, reply); },
                [this, done] { refreshManagerAccounts([done] { complete(done); }); },
                failedThen([this] { refreshManagerAccounts(); }, done));
}

// ---- Archives --------------------------------------------------------------------------------------------

namespace {

// Only a missing value goes on to the caller; the reason stays in the log. `what` names the kind
// of archive there.
std::optional<Bytes> archiveBytes(ShowEngine::ArchiveExport archive, const char* what) {
    if (auto* bytes = std::get_if<Bytes>(&archive)) return std::move(*bytes);
    log::engine()->warn("the {} was not made: {}", what, std::get<ShowEngine::ArchiveError>(archive).message);
    return std::nullopt;
}

} // namespace

void AppModel::exportShowBackup(Answer<std::optional<Bytes>> answer) {
    // With nobody to take the bytes the archive is not made at all.
    if (stopped_ || !answer) return;
    if (!engine_) {
        // Even this early answer comes on a later turn, so a caller sees the same order of events
        // with and without an engine.
        postToMain(QPointer<AppModel>(this), whileRunning([answer] { answer(std::nullopt); }));
        return;
    }
    askEngine<ShowEngine::ArchiveExport>([engine = engine_](auto reply) { engine->exportShowArchive(reply); },
                                         [answer](ShowEngine::ArchiveExport archive) {
                                             answer(archiveBytes(std::move(archive), "show archive"));
                                         },
                                         [answer](const std::string&) { answer(std::nullopt); });
}

void AppModel::exportSystemBackup(Answer<std::optional<Bytes>> answer) {
    if (stopped_ || !answer) return;
    if (!engine_) {
        postToMain(QPointer<AppModel>(this), whileRunning([answer] { answer(std::nullopt); }));
        return;
    }
    // Differs from the show archive in that the application's version is handed to the engine
    // along with the request.
    askEngine<ShowEngine::ArchiveExport>(
        [engine = engine_](auto reply) { engine->exportSystemArchive(currentVersion(), reply); },
        [answer](ShowEngine::ArchiveExport archive) {
            answer(archiveBytes(std::move(archive), "system archive"));
        },
        [answer](const std::string&) { answer(std::nullopt); });
}

void AppModel::importShowBackup(Bytes data, CommandDone done) {
    if (!commandMayGo(done)) return;
    askEngine<std::optional<std::string>>(
        [engine = engine_, data = std::move(data)](auto reply) mutable {
            // The bytes are moved out of the closure to avoid copying a whole archive. The lambda
            // is mutable for this and can serve a single call only.
            engine->importShowArchive(std::move(data), reply);
        },
        [this, done](std::optional<std::string> refusal) {
            // A refusal is reported without a pull; the pulls are made only after the import was
            // accepted.
            if (refusal) {
                complete(done, std::move(refusal));
                return;
            }
            // The imported show runs now: show, setlist state and devices as a pull brings them.
            afterShowSwitch([done] { complete(done); });
        },
        failedThen({}, done));
}

void AppModel::importSystemBackup(Bytes data, CommandDone done) {
    if (!commandMayGo(done)) return;
    // The restore replaces the stored settings and console buses: every write of them asked for before it
    // lands first, or it would overwrite the archive's values afterwards.
    afterQueuedWrites([this, data = std::move(data), done = std::move(done)]() mutable {
        // `data` and `done` were captured by move and are moved on, which also makes this step
        // good for one run only.
        restoreSystem(std::move(data), std::move(done));
    });
}

// Runs `then` on the main thread once both writers have worked through what was queued before this
// call. A marker job goes to the end of each queue, and the last of them to run posts the step.
void AppModel::afterQueuedWrites(std::function<void()> then) {
    // Must equal the number of workers in the loop below: with a higher count the step would never
    // run, with a lower one it would run before the last queue is through.
    auto left = std::make_shared<std::atomic<int>>(2);
    // Shared, so the copies of `pass` given to the workers do not each copy what `then` holds,
    // which can be a whole archive.
    auto step = std::make_shared<std::function<void()>>(whileRunning(std::move(then)));
    const auto pass = [guard = QPointer<AppModel>(this), left, step] {
        // fetch_sub() returns the value before the subtraction. The first marker gets 2 and does
        // nothing, the second gets 1 and posts. The counter is atomic because the two markers run
        // on different threads. A worker that takes no job has its marker run directly, so the
        // count is still reached.
        if (left->fetch_sub(1) == 1) postToMain(guard, [step] { (*step)(); });
    };
    // A worker that no longer takes jobs has nothing queued either.
    for (WorkerThread* worker : {&settingsWriter_, &consoleWorker_})
        if (!worker->run(pass)) pass();
}

void AppModel::restoreSystem(Bytes data, CommandDone done) {
    // The restore and the question for the pairing code that follows it both use this copy of the
    // pointer, so they go to the same engine even if the member changes in between.
    const auto engine = engine_;
    askEngine<std::optional<std::string>>(
        [engine, data = std::move(data)](auto reply) mutable {
            engine->restoreSystemArchive(std::move(data), reply);
        },
        [this, engine, done](std::optional<std::string> refusal) {
            if (refusal) {
                complete(done, std::move(refusal));
                return;
            }
            // The switch and the language chosen before are the store's business again: the next start of
            // transcription reads the restored ones.
            transcriptionEnabledChosen_ = false;
            transcriptionLanguageChosen_ = false;
            // The engine adopted the restored code (or kept its fixed one): the code it checks joins against
            // is the one to show, never a stored setting it may not use.
            askEngine<std::string>([engine](auto reply) { engine->currentPairingCode(reply); },
                                   [this](std::string code) {
                                       setPairingCode(std::move(code));
                                       // The link is rebuilt after the code is set. When the code
                                       // cannot be read, both stay as they were.
                                       rebuildPairingLink();
                                   },
                                   [](const std::string&) {});
            // These are started side by side and the completion does not wait for them; it waits
            // for the theme and then the show.
            refreshManagerAccounts();
            refreshHistory();
            refreshAudioDevices();
            reloadPanelTheme([this, done] { afterShowSwitch([done] { complete(done); }); });
        },
        failedThen({}, done));
}

// `then` runs once in either case: after the read, whether or not it succeeded, or straight away
// when no read could be queued. The restore counts on this for its own completion.
void AppModel::reloadPanelTheme(std::function<void()> then) {
    // Read behind the writes queued so far; a theme chosen after the read was asked for is newer.
    const std::uint64_t writesQueued = settingWritesQueued_;
    // The same queue carries the setting writes, so the read sees the results of those queued
    // ahead of it. The job holds its own pointer to the store and touches no member of the model
    // on the worker's thread.
    const bool queued = store_ && settingsWriter_.run([guard = QPointer<AppModel>(this), this, store = store_,
                                                       writesQueued, then] {
        // Stays empty both when no theme is stored and when the read fails; the current theme is
        // then kept.
        std::optional<std::string> theme;
        try {
            theme = store->setting(SettingKey::panelTheme);
        } catch (const std::exception& error) {
            log::engine()->warn("the restored panel theme could not be read: {}", error.what());
        }
        postToMain(guard, whileRunning([this, theme = std::move(theme), writesQueued, then] {
                       // If the count was 7 when the read was queued and is 8 now, a setting was
                       // written in between and the theme just read may be out of date, so it is
                       // dropped.
                       if (theme && writesQueued == settingWritesQueued_) storePanelTheme(*theme);
                       then();
                   }));
    });
    if (!queued) then();
}

// ---- History ---------------------------------------------------------------------------------------------

void AppModel::refreshHistory(std::function<void()> done) {
    if (waitForPull(historyWaiting_, std::move(done)) && historyPull_.request()) issueHistoryPull();
}

// Built like issueShowsPull(): the log rows wait in a shared optional, and the answer with the
// talk sessions ends the pull and applies both.
void AppModel::issueHistoryPull() {
    using Log = std::vector<ShowStore::LogEntry>;
    using Ptt = std::vector<ShowStore::StoredPttSession>;
    const auto batch = takeWaiters(historyWaiting_);
    auto log = std::make_shared<std::optional<Log>>();
    askEngine<Log>([engine = engine_](auto reply) { engine->recentLogEntries(logEntriesShown, reply); },
                   [log](Log rows) { *log = std::move(rows); }, [](const std::string&) {});
    askEngine<Ptt>([engine = engine_](auto reply) { engine->recentPttHistory(pttSessionsShown, reply); },
                   [this, batch, log](Ptt sessions) {
                       pullAnswered(
                           historyPull_, historyWaiting_, batch, [this] { issueHistoryPull(); },
                           [&] {
                               // Empty when the log call failed. The rows shown so far are then
                               // kept, while the sessions are still renewed.
                               if (*log) setLogEntries(std::move(**log));
                               setPttHistory(std::move(sessions));
                           });
                   },
                   [this, batch](const std::string&) { pullFailed(historyPull_, historyWaiting_, *batch); });
}

void AppModel::searchTranscripts(const std::string& query) {
    if (stopped_ || !engine_) return;
    // The text is stored even while a search is under way. That search is not changed by it, but
    // the next one issued reads the new text from here.
    searchQuery_ = trimSpaceSeparators(query);
    if (searchPull_.request()) issueTranscriptSearch();
}

void AppModel::issueTranscriptSearch() {
    using Found = std::vector<ShowStore::StoredTranscript>;
    // The query is copied twice: once for the engine, and once for the answer to be compared with
    // what the field holds by then.
    askEngine<Found>(
        [engine = engine_, query = searchQuery_](auto reply) {
            // Without a query the stored transcripts are listed instead of searched, up to the
            // same limit.
            if (query.empty())
                engine->storedTranscripts(transcriptsShown, reply);
            else
                engine->searchTranscripts(query, transcriptsShown, reply);
        },
        [this, query = searchQuery_](Found found) {
            // A newer query was typed meanwhile: only its answer is shown.
            if (!searchPull_.answered()) {
                // Asks again with the query as it is now, so several changes made during one
                // search lead to one more search and not one for each.
                issueTranscriptSearch();
                return;
            }
            // The text is compared as well as the request: an answer for "gui" is not shown when
            // the query has become "guitar".
            if (query != searchQuery_) {
                if (searchPull_.request()) issueTranscriptSearch();
                return;
            }
            setTranscriptResults(std::move(found));
        },
        [this](const std::string&) { searchPull_.failed(); });
}

// The history is pulled again after success and after failure, and `done` is not told which it
// was; the lists show what is left.
void AppModel::clearHistory(std::function<void()> done) {
    if (stopped_) return;
    if (!engine_) {
        // Without an engine refreshHistory() makes no pull but still releases `done` on a later
        // turn.
        refreshHistory(std::move(done));
        return;
    }
    askEngine<>([engine = engine_](auto reply) { engine->clearHistory(reply); },
                [this, done] { refreshHistory(done); },
                [this, done](const std::string&) { refreshHistory(done); });
}

// Goes from the engine, which makes the text, to the file dialog, then to the command worker for
// the writing and back to the main thread for the outcome.
void AppModel::exportHistoryCSV(CommandDone done) {
    if (!commandMayGo(done)) return;
    const QPointer<AppModel> guard(this);
    askEngine<std::string>(
        [engine = engine_](auto reply) { engine->exportLogsCSV(reply); },
        [this, guard, done](std::string text) {
            FileDialogProvider* dialogs = options_.fileDialogs;
            if (!dialogs) {
                complete(done); // no one to ask: counts as cancelled
                return;
            }
            // The whole log's text is shared by the callbacks that carry it to the writer, never copied
            // on the main thread.
            auto csv = std::make_shared<const std::string>(std::move(text));
            dialogs->chooseFileToSave(
                {L10n::t("p.devices.logTab"), std::string(kHistoryCsvFileName), {}},
                [this, guard, done, csv = std::move(csv)](std::optional<std::filesystem::path> path) {
                    // The dialog can stay open for as long as the operator likes, and the model
                    // may be gone or stopped when it closes. The guard must be tested before
                    // `stopped_`, which is a member.
                    if (!guard || stopped_) return;
                    if (!path) {
                        complete(done); // cancelled: nothing to say
                        return;
                    }
                    // The write flushes to disk: off the main thread, the outcome back on it.
                    commandWorker_.run([guard, this, done, csv, path = *path] {
                        // On the worker's thread only the path and the shared text are used.
                        // `this` is merely carried along for the step posted back to the main
                        // thread.
                        auto failure = writeHistoryCsv(path, *csv);
                        postToMain(guard, whileRunning([this, done, failure = std::move(failure)] {
                                       if (failure) {
                                           const std::string text =
                                               failureSentence("p.shows.saveFailed",
                                                               "the history file was not written", *failure);
                                           // The same sentence goes to the status line and to the
                                           // completion, so it is built once.
                                           setStatusMessage(text);
                                           complete(done, text);
                                           return;
                                       }
                                       complete(done);
                                   }));
                    });
                });
        },
        failedThen({}, done));
}

void AppModel::rotatePairingCode(CommandDone done) {
    if (!commandMayGo(done)) return;
    // The new code is kept for the next start. Its write runs on the engine's strand, in the very step of
    // the rotation: a system restore replaces the settings and reads the restored code back within one
    // strand step of its own, so a write from any other thread could land between the two and leave the
    // engine on the rotated code and the archive's code lost. A failed write leaves the new code in force
    // until the next start.
    askEngine<std::string>(
        [engine = engine_, store = store_](auto reply) {
            engine->rotatePairingCode([store, reply = std::move(reply)](std::string code) {
                if (store) {
                    try {
                        store->setSetting(SettingKey::pairingCode, code);
                    } catch (const std::exception& error) {
                        log::engine()->warn("the new pairing code could not be stored: {}", error.what());
                    }
                }
                // The reply goes out after the attempt to store the code, whatever came of it. A
                // failed write is only logged, and the command still counts as done.
                reply(std::move(code));
            });
        },
        [this, done](std::string code) {
            setPairingCode(code);
            // The link is built anew after the new code has been set, as in restoreSystem().
            rebuildPairingLink();
            complete(done);
        },
        failedThen({}, done));
}

// Fills the feed with messages from the stored log. `done` takes no result and runs after success,
// after failure and when there was nothing to add; only a stopped model leaves it uncalled.
void AppModel::seedQuickFeedFromLog(std::function<void()> done) {
    if (stopped_) return;
    if (!engine_) {
        // Nothing to read the log from: the feed stays as it is, and the caller still hears back.
        if (done) later(this, std::move(done));
        return;
    }
    using Log = std::vector<ShowStore::LogEntry>;
    askEngine<Log>([engine = engine_](auto reply) { engine->recentLogEntries(kQuickFeedSeedRows, reply); },
                   [this, done](Log rows) {
                       // Rows written since the feed follows the engine hold messages it has under their
                       // alert ids: rebuilt, they would show twice.
                       if (feedFollowedAfterRow_)
                           std::erase_if(rows, [&](const ShowStore::LogEntry& row) {
                               // The row at the mark itself stays: with a mark of 120, row 120 is
                               // kept and row 121 dropped. With no mark set, no row is dropped.
                               return row.id > *feedFollowedAfterRow_;
                           });
                       std::vector<ov::QuickFeedEntry> feed;
                       feed.reserve(quickFeed_.size());
                       for (const auto& entry : quickFeed_)
                           feed.push_back(toFeedEntry(entry));
                       // The feed already on show is passed along with the rows, and `feed` is
                       // written back only when the helper returns something. Otherwise the
                       // model's feed is not set again.
                       if (!ov::seedQuickFeedFromLog(feed, rows, now()).empty()) {
                           std::vector<AppModel::QuickFeedEntry> merged;
                           merged.reserve(feed.size());
                           for (const auto& entry : feed)
                               merged.push_back(fromFeedEntry(entry));
                           setQuickFeed(std::move(merged));
                       }
                       if (done) done();
                   },
                   [done](const std::string&) {
                       if (done) done();
                   });
}

// ---- Automatic backups -----------------------------------------------------------------------------------

void AppModel::startRecords() {
    seedQuickFeedFromLog();
    // While the writer exists, another call only runs a pass and starts the timer again; the
    // folder and the timer's settings are left alone.
    if (!autoBackup_) {
        autoBackup_ = std::make_unique<AutoBackup>(dataDirectory_, options_.clock);
        // A folder that cannot be made is logged and does not end the start; the passes are still
        // run and report on their own.
        if (auto failure = autoBackup_->prepareFolder())
            log::engine()->warn("the backups folder could not be made: {}", *failure);
        // Backups need no exact moment, and this type lets Qt keep the interval to whole seconds
        // only.
        backupTimer_.setTimerType(Qt::VeryCoarseTimer);
        backupTimer_.setInterval(
            std::chrono::duration_cast<std::chrono::milliseconds>(AutoBackup::kInterval));
        connect(&backupTimer_, &QTimer::timeout, this, [this] { runBackupPass(); });
    }
    // The first pass comes at once, so a session shorter than the interval also asks for a backup.
    runBackupPass();
    backupTimer_.start();
}

// The timer goes first so that it starts no new pass while the writer is being taken down. The
// command worker, which writes the exported history, is stopped last.
void AppModel::stopRecords() {
    backupTimer_.stop();
    // Lets a write under way finish before the engine and the store go.
    autoBackup_.reset();
    commandWorker_.stop();
}

// `done` gets a report for failed passes as well; it has to look at the report to learn which it
// was. Only a stopped model leaves it without one.
void AppModel::runBackupPass(std::function<void(const BackupReport&)> done) {
    if (stopped_) return;
    // A copy of the pointer for the export, which then does not depend on what the member holds
    // when the backup writer asks for the archive.
    const auto engine = engine_;
    if (!autoBackup_ || !engine) {
        // No pass can run before the records start or without an engine: the caller hears of a failed one.
        if (done)
            later(this, [done = std::move(done)] {
                // The failed report is made by hand so that the caller has one form of answer to
                // handle. `written` is left unset, which is what marks a failure.
                BackupReport report;
                report.error = "the backups have not started";
                done(report);
            });
        return;
    }
    const QPointer<AppModel> guard(this);
    // The report comes on the backup writer's thread; the model hears of it on its own.
    autoBackup_->runPass(
        [engine](auto reply) { engine->exportSystemArchive(currentVersion(), std::move(reply)); },
        [guard, this, done](BackupReport report) {
            postToMain(guard, whileRunning([this, done, report = std::move(report)] {
                           // Either the path of the new backup or the error is noted. Errors in
                           // removing old backups are listed apart, as they can come with a backup
                           // that was written.
                           if (report.written)
                               notice("backup written: " + report.written->string());
                           else
                               notice("backup failed: " + report.error);
                           for (const auto& error : report.pruneErrors)
                               notice("backup pruning: " + error);
                           // Called last, when the notices for the pass have been made.
                           if (done) done(report);
                       }));
        });
}

} // namespace ov
