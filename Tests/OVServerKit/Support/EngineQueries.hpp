#pragma once

// What the show engine's tests ask of an engine under a harness, and the texts its refusals carry.

#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ov::test {

// The password the tests give manager accounts.
inline constexpr const char* kPassword = "correct horse";
// The Hebrew texts of a refused edit (the engine speaks the station's language).
inline constexpr const char* kSaveFailed = "שמירת המופע נכשלה: ";
inline constexpr const char* kShowChanged = "המופע הפעיל השתנה — העריכה לא נשמרה";

inline std::int64_t epoch(EngineHarness& h) {
    return h.get<std::int64_t>([&](auto done) { h.engine->configEpoch(done); });
}

inline ShowEngine::RunningShow running(EngineHarness& h) {
    return h.get<ShowEngine::RunningShow>([&](auto done) { h.engine->runningShow(done); });
}

inline std::vector<ActiveSession> sessions(EngineHarness& h) {
    return h.get<std::vector<ActiveSession>>([&](auto done) { h.engine->activeSessions(done); });
}

// Whether the engine still holds the connection, as a device or a manager.
inline bool known(EngineHarness& h, const FakeConnection& connection) {
    bool in = false;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        in = core.connections.contains(connection.id()) || core.managers.contains(connection.id());
    });
    return in;
}

// The connection's phase; none once the engine has let it go.
inline std::optional<ShowEngine::Phase> phaseOf(EngineHarness& h, const FakeConnection& connection) {
    std::optional<ShowEngine::Phase> phase;
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        auto it = core.connections.find(connection.id());
        if (it != core.connections.end()) phase = it->second.phase;
    });
    return phase;
}

// Makes the connection a signed-in manager over `groupIds` (none: every group) without a login.
inline void makeManager(EngineHarness& h, const FakeConnection& connection,
                        std::set<std::string> groupIds = {}) {
    ShowEngineTestAccess::onCore(*h.engine, [&](ShowEngine::Core& core) {
        core.connections.at(connection.id()).phase = ShowEngine::Phase::manager();
        core.managers[connection.id()] =
            ShowEngine::ManagerConn{"acc", {}, std::move(groupIds), core.monoNow()};
    });
}

} // namespace ov::test
