#include "OVDomain/PttCoordinator.hpp"

#include "OVDomain/TargetResolution.hpp"
#include "OVFoundation/Uuid.hpp"

#include <algorithm>
#include <utility>

namespace ov {

namespace {

bool overlaps(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const auto& x : a)
        if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
}

} // namespace

bool PttCoordinator::isTransmitting(const std::string& deviceId) const {
    for (const auto& [id, s] : sessions)
        if (s.fromDeviceId == deviceId) return true;
    return false;
}

ActiveSession PttCoordinator::start(const ShowConfig& show, const std::string& fromDeviceId,
                                    const std::string& fromRoleId, const std::string& buttonId,
                                    SystemTime now) {
    // A device already talking is told so before anything about the button is looked at.
    if (isTransmitting(fromDeviceId)) throw PttDenial(PttDenialCode::alreadyTransmitting);
    auto targets = TargetResolution::resolveTargets(show, fromRoleId, buttonId);
    if (targets.empty()) throw PttDenial(PttDenialCode::noRecipients);
    // resolveTargets found this very button, so the lookup cannot miss.
    auto button = std::find_if(show.buttons.begin(), show.buttons.end(), [&](const PttButton& b) {
        return b.id == buttonId && b.roleId == fromRoleId;
    });
    return begin(fromDeviceId, fromRoleId, std::move(targets), button->priority, now);
}

ActiveSession PttCoordinator::startDirect(const ShowConfig& show, const std::string& fromDeviceId,
                                          const std::string& fromRoleId,
                                          const std::vector<std::string>& requestedRoleIds,
                                          std::int64_t priority, SystemTime now) {
    if (isTransmitting(fromDeviceId)) throw PttDenial(PttDenialCode::alreadyTransmitting);
    std::vector<std::string> known;
    known.reserve(requestedRoleIds.size());
    for (const auto& id : requestedRoleIds)
        if (id != fromRoleId && show.role(id)) known.push_back(id);
    auto targets = TargetResolution::orderedUnique(known);
    if (targets.empty()) throw PttDenial(PttDenialCode::noRecipients);
    return begin(fromDeviceId, fromRoleId, std::move(targets), priority, now);
}

ActiveSession PttCoordinator::begin(const std::string& fromDeviceId, const std::string& fromRoleId,
                                    std::vector<std::string> targetRoleIds, std::int64_t priority,
                                    SystemTime now) {
    // Everything that can fail comes before the first change: the refusal, the new id, the copies and the
    // new entry. A start that throws leaves the table and the untaken preemptions as they were.
    std::vector<const ActiveSession*> conflicting;
    for (const auto& [key, s] : sessions) {
        if (!overlaps(s.targetRoleIds, targetRoleIds)) continue;
        // Equal priority never preempts: whoever is already talking keeps the targets.
        if (s.priority >= priority) throw PttDenial(PttDenialCode::targetBusy);
        conflicting.push_back(&s);
    }

    std::string id = makeSessionId();
    std::vector<ActiveSession> removed;
    removed.reserve(conflicting.size());
    for (const auto* s : conflicting)
        removed.push_back(*s);
    ActiveSession session{std::move(id), fromDeviceId, fromRoleId, std::move(targetRoleIds), priority, now};
    sessions.emplace(session.id, session);

    // From here on nothing throws.
    for (const auto& s : removed)
        sessions.erase(s.id);
    preempted = std::move(removed);
    return session;
}

std::vector<ActiveSession> PttCoordinator::takePreempted() {
    return std::exchange(preempted, {});
}

ActiveSession PttCoordinator::stop(const std::string& sessionId, const std::string& deviceId) {
    auto it = sessions.find(sessionId);
    if (it == sessions.end() || it->second.fromDeviceId != deviceId)
        throw PttDenial(PttDenialCode::buttonNotAllowed);
    ActiveSession session = std::move(it->second);
    sessions.erase(it);
    return session;
}

std::vector<ActiveSession> PttCoordinator::stopForDevice(const std::string& deviceId) {
    std::vector<ActiveSession> removed;
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (it->second.fromDeviceId == deviceId) {
            removed.push_back(std::move(it->second));
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::optional<ActiveSession> PttCoordinator::session(const std::string& id) const {
    auto it = sessions.find(id);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
}

std::vector<ActiveSession> PttCoordinator::list() const {
    std::vector<ActiveSession> out;
    out.reserve(sessions.size());
    for (const auto& [id, s] : sessions)
        out.push_back(s);
    return out;
}

} // namespace ov
