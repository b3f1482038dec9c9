// The show library: listing, creating, running, copying, renaming and deleting stored shows, the
// operator's own templates, and cutting every device off when the running show changes.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVDomain/ShowTexts.hpp"
#include "OVFoundation/Json.hpp"
#include "OVFoundation/Text.hpp"
#include "OVFoundation/Time.hpp"
#include "OVPersistence/StoreSettings.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace ov {

namespace {

using Core = ShowEngine::Core;
using Kind = ShowEngine::Phase::Kind;
using engine_detail::readyToRun;

constexpr std::string_view kNewShowName = "מופע חדש";
constexpr std::string_view kCopySuffix = " (עותק)";

// A show made and saved here is now run; a show that cannot run stays stored and says why.
ShowEngine::ShowCreation activateNew(Core& core, const std::string& id) {
    ShowEngine::ShowCreation made;
    made.id = id;
    made.error = core.activateShow(id);
    return made;
}

// Connections that have not joined (awaiting hello or join) and those waiting in the lobby for a role of
// the show that is going: they start over against the new one.
void closeWaitingConnections(Core& core) {
    std::vector<Uuid> waiting;
    for (const auto& [id, state] : core.connections)
        if (state.phase.kind == Kind::awaitingHello || state.phase.kind == Kind::awaitingJoin ||
            state.phase.kind == Kind::lobby)
            waiting.push_back(id);
    for (const auto& id : waiting)
        core.closeAndForget(id, CloseCode::showChanged);
}

// Signed-in managers stay; each is told the new show's roles, groups and setlist. When the accounts cannot
// be read now, every manager is closed with 4001 and signs in again, rather than be left with the old show's
// state; a manager whose account is gone or inactive is refused (4003), as an account change refuses it.
void refreshManagers(Core& core) {
    std::optional<std::vector<ShowStore::ManagerAccount>> accounts;
    if (core.store) {
        try {
            accounts = core.store->listManagerAccounts();
        } catch (const std::exception& e) {
            core.logger->warn("manager accounts not read: {}", e.what());
        }
    }
    std::vector<std::pair<Uuid, CloseCode>> closing;
    for (const auto& [connectionId, manager] : core.managers) {
        auto entry = core.connections.find(connectionId);
        if (entry == core.connections.end()) continue;
        if (!accounts) {
            closing.emplace_back(connectionId, CloseCode::showChanged);
            continue;
        }
        auto account = std::find_if(accounts->begin(), accounts->end(),
                                    [&](const auto& a) { return a.id == manager.accountId; });
        if (account == accounts->end() || !account->active) {
            closing.emplace_back(connectionId, CloseCode::pairingRejected);
            continue;
        }
        entry->second.connection->send(ServerMessage{core.managerState(*account)});
    }
    for (const auto& [connectionId, code] : closing) {
        core.managers.erase(connectionId);
        core.closeAndForget(connectionId, code);
    }
}

// A stored show's name as the show runs under it (ShowTexts::cleanStored): a name stored before the text
// rules is shown and copied cleaned, and stays stored as it is.
std::string shownShowName(std::string_view name, std::string_view id) {
    return ShowTexts::storedText(name, id);
}

// A template's name as a show made from it is named: cleaned as a stored show's, and when nothing of it is
// left, the name of the show inside.
std::string shownTemplateName(const ShowStore::UserTemplate& stored) {
    const std::string kept = ShowTexts::cleanedStored(stored.name);
    if (!text::isBlank(kept) || text::isBlank(stored.name)) return kept;
    std::string inside;
    try {
        ShowConfig show = json::decodeText<ShowConfig>(stored.payloadJson);
        ShowTexts::cleanStored(show);
        inside = std::move(show.name);
    } catch (const std::exception&) {
        // Unreadable: no show to be named after; the stand-in says a name was there.
    }
    return ShowTexts::storedText(stored.name, inside);
}

// The stored name of the show as the library shows it, else its id.
std::string storedShowName(Core& core, const std::string& id) {
    if (!core.store) return id;
    try {
        for (auto& summary : core.store->listShows())
            if (summary.id == id) return shownShowName(summary.name, summary.id);
    } catch (const std::exception& e) {
        core.logger->warn("show list not read: {}", e.what());
    }
    return id;
}

} // namespace

// ---- Listing
// ------------------------------------------------------------------------------------------------

std::vector<ShowEngine::ShowSummary> ShowEngine::Core::listShows() {
    if (!store) return {};
    std::vector<ShowStore::ShowSummary> stored;
    try {
        stored = store->listShows();
    } catch (const std::exception& e) {
        logger->warn("show list not read: {}", e.what());
        return {};
    }
    std::vector<ShowSummary> summaries;
    summaries.reserve(stored.size());
    for (auto& row : stored) {
        const bool active = row.id == show.id;
        std::string name = shownShowName(row.name, row.id);
        summaries.push_back(
            ShowSummary{std::move(row.id), std::move(name), std::move(row.updatedAt), active});
    }
    return summaries;
}

// ---- Creating and running
// -----------------------------------------------------------------------------------

ShowEngine::ShowCreation ShowEngine::Core::createShow(const std::string& name) {
    ShowConfig made;
    made.id = newUuidString();
    made.name = name.empty() ? std::string(kNewShowName) : name;
    try {
        readyToRun(made);
    } catch (const ValidationFault& fault) {
        return ShowCreation{std::nullopt, fault.message};
    }
    // A show that did not reach the store is not reported as made: the caller gets the reason, and the
    // panel's warning says it too.
    if (auto error = storeShow(made)) return ShowCreation{std::nullopt, std::move(error)};
    log("SHOW_CREATED", {{"name", made.name}});
    return activateNew(*this, made.id);
}

std::optional<std::string> ShowEngine::Core::activateShow(const std::string& id) {
    if (id == show.id && store) {
        std::optional<std::string> active;
        try {
            active = store->setting(SettingKey::activeShowId);
        } catch (const std::exception& e) {
            logger->warn("active show not read: {}", e.what());
        }
        if (active == id) return std::nullopt;
    }
    if (!store) return std::nullopt;

    std::optional<ShowConfig> loaded;
    try {
        loaded = store->loadShow(id);
    } catch (const std::exception& e) {
        logger->warn("show {} not loaded: {}", engine_detail::printableName(id), e.what());
        return std::nullopt;
    }
    if (!loaded) return std::nullopt;
    // A stored show may come from a restored database or an older station: it runs only once it is sound.
    // Its texts are not what makes it unsound: they are cleaned and cut as stored texts are.
    ShowTexts::cleanStored(*loaded);
    try {
        readyToRun(*loaded);
    } catch (const ValidationFault& fault) {
        return fault.message;
    }
    const std::string name = loaded->name;

    // Nothing of the old show's own timing may act on the new one: its countdown, and hand-overs of roles
    // that may not exist any more.
    cancelSetlistCountdown();
    handoverAsks.clear();
    handoverGrants.clear();
    takeoverEligible.clear();

    showGeneration += 1;
    applyShowUpdate(std::move(*loaded));
    try {
        store->setActiveShowId(id);
    } catch (const std::exception& e) {
        logger->warn("active show not stored: {}", e.what());
    }
    disconnectAllDevices(CloseCode::showChanged);
    closeWaitingConnections(*this);
    refreshManagers(*this);
    log("SHOW_ACTIVATED", {{"name", name}});
    return std::nullopt;
}

void ShowEngine::Core::disconnectAllDevices(CloseCode code) {
    // Each device is marked disconnected here and now, not when its socket's end arrives: the presence
    // sent below must show the roles free, and a talk of the old show must not run on into the new one.
    const auto now = std::chrono::system_clock::now();
    for (const auto& status : deviceStatuses()) {
        if (!status.connected) continue;
        auto it = devices.find(status.deviceId);
        if (it == devices.end()) continue;
        DeviceRecord& record = it->second;
        if (record.connectionId) closeAndForget(*record.connectionId, code);
        record.connectionId.reset();
        record.disconnectCount += 1;
        record.lastSeen = now;
        stopSessions(record.deviceId, SessionEnd::showChanged);
    }
    broadcastPresence();
}

// ---- Copying, renaming, deleting
// ----------------------------------------------------------------------------

std::optional<std::string> ShowEngine::Core::duplicateShow(const std::string& id) {
    std::optional<ShowConfig> source;
    if (store) {
        try {
            source = store->loadShow(id);
        } catch (const std::exception& e) {
            logger->warn("show {} not loaded: {}", engine_detail::printableName(id), e.what());
        }
    }
    if (!source) {
        if (id != show.id) return std::nullopt;
        source = show;
    }
    ShowConfig copy = std::move(*source);
    // A new show is stored: its texts, the name it is copied under first, as the source runs with them.
    ShowTexts::cleanStored(copy);
    copy.id = newUuidString();
    copy.name += kCopySuffix;
    copy.setlistLive.reset();
    if (store) {
        try {
            store->saveShow(copy);
        } catch (const std::exception& e) {
            logger->warn("show copy not saved: {}", e.what());
        }
    }
    log("SHOW_DUPLICATED", {{"name", copy.name}});
    return copy.id;
}

void ShowEngine::Core::renameShow(const std::string& id, const std::string& name) {
    // Nothing here can refuse a name: it is held to the text rules as a stored one is.
    const std::string trimmed = text::trimSpaces(ShowTexts::cleanedStored(name));
    if (trimmed.empty()) return;
    if (id == show.id) {
        ShowConfig renamed = show;
        renamed.name = trimmed;
        applyShowUpdate(std::move(renamed));
    } else if (store) {
        try {
            if (auto stored = store->loadShow(id)) {
                stored->name = trimmed;
                store->saveShow(*stored);
            }
        } catch (const std::exception& e) {
            logger->warn("show {} not renamed: {}", engine_detail::printableName(id), e.what());
        }
    }
    log("SHOW_RENAMED", {{"name", trimmed}});
}

bool ShowEngine::Core::deleteShow(const std::string& id) {
    if (id == show.id) return false;
    const std::string name = storedShowName(*this, id);
    if (store) {
        try {
            store->deleteShow(id);
        } catch (const std::exception& e) {
            logger->warn("show {} not deleted: {}", engine_detail::printableName(id), e.what());
        }
    }
    log("SHOW_DELETED", {{"name", name}});
    return true;
}

// ---- Templates
// ----------------------------------------------------------------------------------------------

std::vector<ShowStore::UserTemplate> ShowEngine::Core::listUserTemplates() {
    if (!store) return {};
    std::vector<ShowStore::UserTemplate> templates;
    try {
        templates = store->listUserTemplates();
    } catch (const std::exception& e) {
        logger->warn("templates not read: {}", e.what());
        return {};
    }
    for (auto& stored : templates)
        stored.name = shownTemplateName(stored);
    return templates;
}

void ShowEngine::Core::saveCurrentAsTemplate(const std::string& name) {
    // The show's structure without its songs: a template serves the next show, which has songs of its own.
    ShowConfig copy = show;
    copy.setlist.reset();
    copy.setlistLive.reset();
    std::string payload;
    try {
        payload = json::encodeText(copy);
    } catch (const std::exception& e) {
        logger->warn("template not encoded: {}", e.what());
        return;
    }
    // Nothing here can refuse a name: it is held to the text rules as a stored one is.
    const std::string given = text::trimSpaces(ShowTexts::cleanedStored(name));
    ShowStore::UserTemplate made{newUuidString(), given.empty() ? show.name : given, std::move(payload),
                                 iso8601::now()};
    if (store) {
        try {
            store->saveUserTemplate(made);
        } catch (const std::exception& e) {
            logger->warn("template not saved: {}", e.what());
        }
    }
    log("TEMPLATE_SAVED", {{"name", made.name}});
}

ShowEngine::ShowCreation ShowEngine::Core::createShowFromTemplate(const std::string& templateId,
                                                                  const std::string& name) {
    const auto templates = listUserTemplates();
    auto found =
        std::find_if(templates.begin(), templates.end(), [&](const auto& t) { return t.id == templateId; });
    if (found == templates.end()) return {};

    ShowConfig made;
    try {
        made = json::decodeText<ShowConfig>(found->payloadJson);
    } catch (const std::exception& e) {
        logger->warn("template {} not read: {}", engine_detail::printableName(templateId), e.what());
        return {};
    }
    // The template may have been saved before the text rules; the name given now is checked as new, and
    // the template's own is the one its row shows.
    ShowTexts::cleanStored(made);
    made.id = newUuidString();
    made.name = name.empty() ? found->name : name;
    made.setlist.reset();
    made.setlistLive.reset();
    try {
        readyToRun(made);
    } catch (const ValidationFault& fault) {
        return ShowCreation{std::nullopt, fault.message};
    }
    if (auto error = storeShow(made)) return ShowCreation{std::nullopt, std::move(error)};
    log("SHOW_CREATED_FROM_TEMPLATE", {{"name", made.name}});
    return activateNew(*this, made.id);
}

void ShowEngine::Core::deleteUserTemplate(const std::string& id) {
    if (!store) return;
    std::string name = id;
    for (auto& stored : listUserTemplates())
        if (stored.id == id) {
            name = std::move(stored.name);
            break;
        }
    try {
        store->deleteUserTemplate(id);
    } catch (const std::exception& e) {
        logger->warn("template {} not deleted: {}", engine_detail::printableName(id), e.what());
    }
    log("TEMPLATE_DELETED", {{"name", name}});
}

} // namespace ov
