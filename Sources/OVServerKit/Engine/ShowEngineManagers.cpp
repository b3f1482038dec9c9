// Manager accounts and manager sessions: the operator's account list, sign-in, the managers' actions and
// stopping broadcasts by role.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVDomain/ShowTexts.hpp"
#include "OVDomain/TargetResolution.hpp"
#include "OVFoundation/Log.hpp"
#include "OVFoundation/Text.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace ov {

namespace {

using Core = ShowEngine::Core;
using Kind = ShowEngine::Phase::Kind;
using ManagerAccount = ShowStore::ManagerAccount;
using engine_detail::errorMessage;
using engine_detail::loggedName;

constexpr std::string_view kAccountSaveFailed = "שמירת החשבון נכשלה: ";
// Our own description of a save that would change nothing: without a password no row is created.
constexpr std::string_view kNoSuchAccount = "אין חשבון כזה";
constexpr std::size_t kMaxAnnouncementGraphemes = 200;
constexpr std::int64_t kDefaultAnnouncementPriority = 1;
constexpr std::int64_t kMaxAnnouncementPriority = 2;
// The main manager's targets are not bounded by a scope: every recipient gets the list and every kept
// alert holds it, so it is cut here (after repeats are dropped; the later ids go).
constexpr std::size_t kMaxAnnouncementTargets = 256;

const std::string kMutePermission = "mute";
const std::string kConfigurationPermission = "configuration";

// ---- Team scope -------------------------------------------------------------------------------------------

// A manager is the main manager by its account alone: a scoped manager whose groups have all vanished
// keeps an empty scope and must never gain the whole show.
bool isMainManager(const ShowEngine::ManagerConn& manager) {
    return manager.groupIds.empty();
}

// Every member role of the show's groups that the manager lists, as the show stands now.
std::set<std::string> scopeOf(const ShowConfig& show, const ShowEngine::ManagerConn& manager) {
    std::set<std::string> scope;
    for (const auto& group : show.groups)
        if (manager.groupIds.contains(group.id))
            scope.insert(group.memberRoleIds.begin(), group.memberRoleIds.end());
    return scope;
}

bool sameSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::set<std::string>(a.begin(), a.end()) == std::set<std::string>(b.begin(), b.end());
}

// ---- Sessions ---------------------------------------------------------------------------------------------

// Ends every signed-in session of the account as a deletion does: 4003, and gone from both tables.
void closeSessionsOf(Core& core, const std::string& accountId) {
    std::vector<Uuid> sessions;
    for (const auto& [connectionId, manager] : core.managers)
        if (manager.accountId == accountId) sessions.push_back(connectionId);
    for (const auto& connectionId : sessions) {
        core.managers.erase(connectionId);
        core.closeAndForget(connectionId, CloseCode::pairingRejected);
    }
}

// A saved account whose sessions may no longer act as they signed in: deactivated, a new password, or
// other rights. A changed display name, user name or kind leaves them be.
bool invalidatesSessions(const std::optional<ManagerAccount>& before, const ManagerAccount& after,
                         bool passwordSet) {
    if (!after.active || passwordSet || !before) return true;
    return !sameSet(before->permissions, after.permissions) || !sameSet(before->groupIds, after.groupIds);
}

// ---- Sign-in checked off the strand -----------------------------------------------------------------------

// One sign-in while its password is checked off the strand. The frame it came in stays open until
// `later` finishes, so the connection's next frame sees the outcome.
struct SignIn {
    Uuid connectionId;
    std::string username;
    std::string password;
    std::string address;
    std::uint64_t generation = 0;
    std::shared_ptr<Core::FrameDeferral> later;
};

// Finishes the frame however the step ends, exceptions included, unless the step handed it on.
class FinishOnExit {
public:
    explicit FinishOnExit(std::shared_ptr<Core::FrameDeferral> later) : later_(std::move(later)) {}
    ~FinishOnExit() {
        if (!later_) return;
        try {
            later_->finish();
        } catch (...) {
        }
    }
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;
    std::shared_ptr<Core::FrameDeferral> release() { return std::exchange(later_, nullptr); }

private:
    std::shared_ptr<Core::FrameDeferral> later_;
};

void completeSignIn(Core& core, SignIn attempt, std::optional<ManagerAccount> account);

void offloadVerification(Core::TaskPort* tasks, std::shared_ptr<ShowStore> store, SignIn attempt) {
    tasks->offload(Core::TaskPort::Pool::signIn, [tasks, store = std::move(store),
                                                  attempt = std::move(attempt)]() mutable {
        std::optional<ManagerAccount> account;
        if (store) {
            try {
                account = store->verifyManagerAccount(attempt.username, attempt.password);
            } catch (...) {
                account.reset(); // a store that fails, however it fails, knows no account
            }
        }
        try {
            tasks->reenter([attempt = std::move(attempt), account = std::move(account)](Core& core) mutable {
                completeSignIn(core, std::move(attempt), std::move(account));
            });
        } catch (const std::exception& e) {
            // Only when memory is gone. The frame can be finished on the strand alone, and the strand is
            // out of reach without that same memory: the connection is read no more until it closes.
            log::engine()->error("sign-in outcome not handed back: {}", e.what());
        } catch (...) {
            log::engine()->error("sign-in outcome not handed back");
        }
    });
}

// Checks the password on the sign-in pool; the outcome comes back to the strand. The store hashes once
// whether or not the user name exists, so the time of the answer tells nothing about the accounts.
void verifyOffStrand(Core& core, SignIn attempt) {
    Core::TaskPort* tasks = core.tasks;
    const std::shared_ptr<Core::FrameDeferral> later = attempt.later;
    try {
        offloadVerification(tasks, core.store, std::move(attempt));
    } catch (...) {
        // Never queued: the frame ends here, or the connection would never be read again.
        later->finish();
        throw;
    }
}

void completeSignIn(Core& core, SignIn attempt, std::optional<ManagerAccount> account) {
    FinishOnExit finish(attempt.later);
    if (core.stopped) return;
    auto entry = core.connections.find(attempt.connectionId);
    if (entry == core.connections.end()) return;
    if (entry->second.phase.kind != Kind::awaitingJoin && entry->second.phase.kind != Kind::lobby) return;

    // An account saved or deleted while the hash ran: the answer may describe an account that no longer
    // is, so ask the store again.
    if (attempt.generation != core.accountsGeneration) {
        attempt.generation = core.accountsGeneration;
        attempt.later = finish.release();
        verifyOffStrand(core, std::move(attempt));
        return;
    }

    const std::shared_ptr<DeviceConnection> connection = entry->second.connection;
    const auto now = core.monoNow();
    // Sign-ins from one address checked side by side: once the earlier ones have blocked it, the later
    // ones get the answer they would have got one after another.
    if (core.isBlocked(attempt.address, now)) {
        connection->send(errorMessage(ErrorNotices::managerRateLimited));
        core.closeAndForget(attempt.connectionId, CloseCode::pairingRejected);
        return;
    }

    if (!account) {
        core.recordPairingFailure(attempt.address, now);
        core.log("ADMIN_LOGIN_FAILED", {{"username", loggedName(attempt.username)}});
        connection->send(errorMessage(ErrorNotices::wrongCredentials));
        core.closeAndForget(attempt.connectionId, CloseCode::pairingRejected);
        return;
    }

    core.managers[attempt.connectionId] = ShowEngine::ManagerConn{
        account->id,
        std::set<std::string>(account->permissions.begin(), account->permissions.end()),
        std::set<std::string>(account->groupIds.begin(), account->groupIds.end()),
        now,
    };
    entry->second.phase = ShowEngine::Phase::manager();
    entry->second.connection->admitted();
    core.log("ADMIN_LOGIN", {{"name", account->name}});
    connection->send(ServerMessage{core.managerState(*account)});
}

} // namespace

// ---- Accounts ---------------------------------------------------------------------------------------------

ManagerStatePayload ShowEngine::Core::managerState(const ShowStore::ManagerAccount& account) const {
    ManagerStatePayload state;
    state.accountName = account.name;
    state.kind = account.kind;
    state.permissions = account.permissions;
    state.groupIds = account.groupIds;
    state.roles = show.roles;
    state.groups = show.groups;
    state.setlistFields = show.setlistFields;
    state.setlist = show.setlist;
    state.setlistLive = show.setlistLive;
    state.silenceActive = silenceActive;
    state.presence = presenceMap();
    return state;
}

std::vector<ShowStore::ManagerAccount> ShowEngine::Core::listManagerAccounts() {
    if (!store) return {};
    try {
        return store->listManagerAccounts();
    } catch (const std::exception& e) {
        logger->warn("manager accounts not read: {}", e.what());
        return {};
    }
}

std::optional<ShowEngine::AccountRefusal>
ShowEngine::Core::saveManagerAccount(const ShowStore::ManagerAccount& account,
                                     const std::optional<std::string>& password) {
    using Cause = AccountRefusal::Cause;
    const auto refused = [](Cause cause, std::string_view why) {
        return AccountRefusal{cause, std::string(kAccountSaveFailed) + std::string(why)};
    };
    const bool passwordSet = password && !password->empty();
    if (store) {
        std::optional<ManagerAccount> before;
        try {
            for (auto& stored : store->listManagerAccounts())
                if (stored.id == account.id) {
                    before = std::move(stored);
                    break;
                }
            // Without a password the store only updates a row: for a missing one nothing would be saved.
            if (!passwordSet && !before) return refused(Cause::noSuchAccount, kNoSuchAccount);
            store->saveManagerAccount(account, password);
        } catch (const ShowStore::UsernameTaken& e) {
            return refused(Cause::usernameTaken, e.what());
        } catch (const std::exception& e) {
            return refused(Cause::storeFailed, e.what());
        }
        // Signed-in sessions hold the rights they signed in with: they end rather than outlive a change.
        if (invalidatesSessions(before, account, passwordSet)) closeSessionsOf(*this, account.id);
    }
    accountsGeneration += 1;
    log(passwordSet ? "TEAM_ADMIN_CREATED" : "TEAM_ADMIN_UPDATED", {{"name", account.name}});
    return std::nullopt;
}

void ShowEngine::Core::deleteManagerAccount(const std::string& id) {
    std::string name = id;
    if (store) {
        try {
            for (const auto& stored : store->listManagerAccounts())
                if (stored.id == id) {
                    name = stored.name;
                    break;
                }
        } catch (const std::exception& e) {
            logger->warn("manager accounts not read: {}", e.what());
        }
        try {
            store->deleteManagerAccount(id);
        } catch (const std::exception& e) {
            logger->warn("manager account not deleted: {}", e.what());
        }
    }
    accountsGeneration += 1;
    closeSessionsOf(*this, id);
    log("TEAM_ADMIN_DELETED", {{"name", name}});
}

// ---- Sign-in ----------------------------------------------------------------------------------------------

void ShowEngine::Core::handleManagerLogin(const Uuid& connectionId, const ManagerLoginPayload& payload,
                                          const std::string& address, const Moment& now) {
    auto entry = connections.find(connectionId);
    if (entry == connections.end()) return;
    // A full failure table cannot take a new address: its failures would go uncounted.
    if (isBlocked(address, now.mono) || !canTrackFailures(address, now.mono)) {
        entry->second.connection->send(errorMessage(ErrorNotices::managerRateLimited));
        closeAndForget(connectionId, CloseCode::pairingRejected);
        return;
    }
    // The salted hash takes tens of milliseconds: it must not hold up talk and heartbeats on the strand.
    verifyOffStrand(*this, SignIn{connectionId, payload.username, payload.password, address,
                                  accountsGeneration, deferFrame()});
}

// ---- Actions ----------------------------------------------------------------------------------------------

void ShowEngine::Core::handleManagerAction(const Uuid& connectionId, const ManagerActionPayload& payload) {
    auto session = managers.find(connectionId);
    auto entry = connections.find(connectionId);
    if (session == managers.end() || entry == connections.end()) return;
    // Copies: the actions below may change both tables.
    const ManagerConn manager = session->second;
    const std::shared_ptr<DeviceConnection> connection = entry->second.connection;
    const bool main = isMainManager(manager);
    const std::set<std::string> scope = main ? std::set<std::string>{} : scopeOf(show, manager);
    const bool mayMute = manager.permissions.contains(kMutePermission);
    auto refuse = [&](const ErrorNotice& notice) { connection->send(errorMessage(notice)); };

    switch (payload.action) {
    case ManagerActionKind::announce: {
        if (!mayMute && !manager.permissions.contains(kConfigurationPermission))
            return refuse(ErrorNotices::noAnnouncePermission);
        // Every device shows it: no control or direction character reaches them, but its lines stay.
        const std::string label =
            text::trimSpaces(ShowTexts::announcement(payload.label.value_or(std::string{})));
        // A character past the bounds on one character (a run of combining marks past the stream-safe bound,
        // or more code points than any real character holds) is of any length: too long.
        if (text::isBlank(label) || text::exceedsGraphemes(label, kMaxAnnouncementGraphemes) ||
            !text::withinCharacterBounds(label))
            return refuse(ErrorNotices::announcementMissingOrTooLong);
        // Repeats dropped: every recipient gets the list echoed, so it must not grow with what a peer sends.
        std::optional<std::vector<std::string>> targets;
        if (!main) {
            const std::vector<std::string> asked = payload.targetRoleIds
                                                       ? *payload.targetRoleIds
                                                       : std::vector<std::string>(scope.begin(), scope.end());
            std::vector<std::string> inScope;
            for (const auto& id : asked)
                if (scope.contains(id)) inScope.push_back(id);
            inScope = TargetResolution::orderedUnique(inScope);
            if (inScope.empty()) return refuse(ErrorNotices::noRolesInScope);
            targets = std::move(inScope);
        } else if (payload.targetRoleIds) {
            targets = TargetResolution::orderedUnique(*payload.targetRoleIds);
            if (targets->size() > kMaxAnnouncementTargets) targets->resize(kMaxAnnouncementTargets);
        }
        const std::int64_t priority = std::clamp<std::int64_t>(
            payload.priority.value_or(kDefaultAnnouncementPriority), 0, kMaxAnnouncementPriority);
        announce(label, std::nullopt, priority, targets);
        return;
    }
    case ManagerActionKind::forceMuteDevice: {
        if (!mayMute) return refuse(ErrorNotices::noMutePermission);
        if (!payload.deviceId) return;
        auto record = devices.find(*payload.deviceId);
        if (record == devices.end()) return;
        if (!main && !scope.contains(record->second.roleId)) return refuse(ErrorNotices::deviceOutsideScope);
        forceMute(*payload.deviceId);
        return;
    }
    case ManagerActionKind::setSilence:
        if (!mayMute || !main) return refuse(ErrorNotices::silenceForMainAdministrator);
        setSilence(payload.active.value_or(true));
        return;
    case ManagerActionKind::stopGroupBroadcasts:
        if (!mayMute) return refuse(ErrorNotices::noMutePermission);
        stopBroadcasts(main ? std::nullopt : std::optional<std::set<std::string>>(scope));
        return;
    }
}

// ---- Stopping broadcasts by role --------------------------------------------------------------------------

void ShowEngine::Core::stopBroadcasts(const std::optional<std::set<std::string>>& fromRoleIds) {
    // Per talking device, the same as the operator forcing it off the air: its sessions end through the one
    // end path, then the device hears why and the log says who.
    std::set<std::string> handled;
    for (const auto& session : coordinator.list()) {
        if (fromRoleIds && !fromRoleIds->contains(session.fromRoleId)) continue;
        if (!handled.insert(session.fromDeviceId).second) continue;
        forceMute(session.fromDeviceId);
    }
}

} // namespace ov
