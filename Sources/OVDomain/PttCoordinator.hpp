#pragma once

#include "OVDomain/PttDenial.hpp"
#include "OVDomain/ShowConfig.hpp"
#include "OVFoundation/Time.hpp"
#include "OVFoundation/Uuid.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov {

// One device talking from its role to a set of roles.
struct ActiveSession {
    std::string id;
    std::string fromDeviceId;
    std::string fromRoleId;
    std::vector<std::string> targetRoleIds;
    std::int64_t priority = 0;
    SystemTime startedAt;

    bool operator==(const ActiveSession&) const = default;
};

// The open push-to-talk sessions and the arbitration between them. Sessions conflict only when their
// target lists share a role; a strictly higher priority preempts every conflicting session, anything
// else is busy. Not thread-safe: the show engine calls it from its own executor only. Every refusal
// throws PttDenial and leaves the state as it was.
class PttCoordinator {
public:
    // Session ids come from `makeSessionId`: a new random UUID's canonical text unless a test says otherwise.
    explicit PttCoordinator(std::function<std::string()> makeSessionId = newUuidString)
        : makeSessionId(std::move(makeSessionId)) {}

    // Talk through one of the sender role's buttons.
    ActiveSession start(const ShowConfig& show, const std::string& fromDeviceId,
                        const std::string& fromRoleId, const std::string& buttonId, SystemTime now);
    // Talk to roles of the sender's own choosing; unknown ids and the sender's own role are dropped.
    ActiveSession startDirect(const ShowConfig& show, const std::string& fromDeviceId,
                              const std::string& fromRoleId, const std::vector<std::string>& requestedRoleIds,
                              std::int64_t priority, SystemTime now);

    // The sessions the last successful start preempted; empties the list.
    std::vector<ActiveSession> takePreempted();
    // Ends a session on behalf of its own device; any other device is refused.
    ActiveSession stop(const std::string& sessionId, const std::string& deviceId);
    std::vector<ActiveSession> stopForDevice(const std::string& deviceId);

    std::optional<ActiveSession> session(const std::string& id) const;
    std::vector<ActiveSession> list() const;

private:
    ActiveSession begin(const std::string& fromDeviceId, const std::string& fromRoleId,
                        std::vector<std::string> targetRoleIds, std::int64_t priority, SystemTime now);
    bool isTransmitting(const std::string& deviceId) const;

    std::function<std::string()> makeSessionId;
    std::map<std::string, ActiveSession> sessions;
    std::vector<ActiveSession> preempted;
};

} // namespace ov
