/*
 * Turns the model's state into lines of text. The boot calls print at once through line(), while
 * watch() and follow() install Qt handlers that read the model again whenever it signals a change.
 * Several of those signals fire without anything new to say, so their handlers compare against
 * what was printed before, kept in the printer's own members. ready() records the pairing link,
 * and until then follow() prints no link. The handlers hold a plain pointer to the printer, so it
 * must still exist whenever the model emits.
 */
#include "OrvantaMac/Model/HeadlessPrinter.hpp"

#include <QObject>

#include <algorithm>
#include <ostream>
#include <vector>

namespace ov {

// std::endl flushes, so a line reaches a pipe or a log file at once instead of waiting in the
// buffer.
void HeadlessPrinter::line(const std::string& text) {
    out_ << text << std::endl;
}

void HeadlessPrinter::startupErrorChanged(const std::string& error) {
    err_ << error << std::endl;
}

void HeadlessPrinter::banner(const std::string& version, const AppModel& model) {
    const bool dev = model.identity().flavor == DeploymentIdentity::Flavor::dev;
    line("orvanta " + version + (dev ? " (dev)" : " (release)") + ", headless, data " +
         model.dataDirectory().string());
}

void HeadlessPrinter::ready(const AppModel& model) {
    const auto& address = model.addressAtStart();
    // Without a known address the link falls back to loopback, while the address line below says
    // "none", so the two can differ.
    line("control: wss://" + address.value_or("127.0.0.1") + ":" + std::to_string(model.controlPort()) +
         "/ws");
    line("media port: " + std::to_string(model.mediaPort()));
    line("address: " + address.value_or("none"));
    line("show: " + (model.show() ? model.show()->name : std::string()));
    line("pairing code: " + model.pairingCode());
    line("key pin: " + model.serverPin().value_or(""));
    if (model.pairingLink())
        pairingLink(*model.pairingLink());
    else
        line("pairing link: none");
}

// Recording the link here, for both callers, is what lets follow() tell a new link from the one
// already shown. When no QR drawing comes back, the text line stands alone.
void HeadlessPrinter::pairingLink(const std::string& link) {
    printedLink_ = link;
    line("pairing link: " + link);
    if (auto drawing = terminalQr(link, qrColours_))
        for (const auto& row : *drawing)
            line(row);
}

// The model is the context object of both connections, so they end with the model and not with the
// printer.
void HeadlessPrinter::watch(const AppModel& model) {
    QObject::connect(&model, &AppModel::sleepGuardSettled, &model, [this, &model] {
        const SleepGuard& guard = *model.sleepGuard();
        if (guard.active()) {
            line("sleep guard: held");
            return;
        }
        const std::string& reason = guard.failureReason();
        line("sleep guard: not held" + (reason.empty() ? std::string() : " (" + reason + ")"));
    });
    QObject::connect(&model, &AppModel::criticalWarningsChanged, &model, [this, &model] {
        if (model.criticalWarnings().empty()) {
            line("health: no warnings");
            return;
        }
        // The whole list is printed again on each change, including warnings that were already
        // shown.
        for (const auto& warning : model.criticalWarnings())
            line("warning: " + warning);
    });
}

std::optional<std::string> HeadlessPrinter::stationText(const ControlLinkState& state,
                                                        AppModel::StationSeat seat) {
    if (state.kind() != ControlLinkState::Case::connected) return stationStateText(state);
    // A link that is up is news only once the station joined: the refusal of the join says itself why
    // the station waits (the status line).
    if (seat == AppModel::StationSeat::joined) return stationStateText(state);
    return std::nullopt;
}

// The switch has no default, so a compiler can warn when a new link state is left out; the text
// after it covers a value outside the listed cases.
std::string HeadlessPrinter::stationStateText(const ControlLinkState& state) {
    switch (state.kind()) {
    case ControlLinkState::Case::idle:
        return "idle";
    case ControlLinkState::Case::connecting:
        return "connecting";
    case ControlLinkState::Case::connected:
        return "connected";
    case ControlLinkState::Case::reconnecting:
        return "reconnecting " + std::to_string(state.attempt());
    case ControlLinkState::Case::terminal:
        return state.closeCode() ? "terminal " + std::to_string(rawValue(*state.closeCode())) : "terminal";
    }
    return "unknown";
}

// Call it once per model: a second call would connect the handlers again, and status lines, which
// have no memory of what was printed, would come out twice. Nothing is printed for the present
// state until the matching signal fires.
void HeadlessPrinter::follow(AppModel& model) {
    AppModel* m = &model;
    QObject::connect(m, &AppModel::pairingLinkChanged, m, [this, m] {
        // Before the ready lines the link is printed with them.
        if (printedLink_ && m->pairingLink() && *m->pairingLink() != *printedLink_)
            pairingLink(*m->pairingLink());
    });
    QObject::connect(m, &AppModel::deviceRowsChanged, m, [this, m] {
        for (const auto& row : m->deviceRows()) {
            // A device seen for the first time starts as not connected. If its row says connected,
            // the states differ and a line is printed; if it says disconnected, nothing is, so
            // known but absent devices stay silent.
            auto [known, added] = connected_.try_emplace(row.deviceId, false);
            if (known->second == row.connected) continue;
            known->second = row.connected;
            line("device " + row.name + " (" + row.roleId + ") " +
                 (row.connected ? "connected" : "disconnected"));
        }
    });
    // The link's state and the station's seat change one after the other: one line for what they say
    // together. The station's own tries are said by the status line of the refusal that planned them.
    const auto station = [this, m] {
        const auto text = stationText(m->stationState(), m->stationSeat());
        // A silent state leaves the last line remembered. After "reconnecting 1", a link that is
        // up without a joined seat prints nothing; once the seat is joined, "connected" follows.
        if (!text || text == printedStation_) return;
        printedStation_ = text;
        line("station: " + *text);
    };
    // Each connection holds its own copy of the closure, but both copies reach the same
    // printedStation_, so the second of two signals prints nothing if the text is unchanged.
    QObject::connect(m, &AppModel::stationStateChanged, m, station);
    QObject::connect(m, &AppModel::stationSeatChanged, m, station);
    QObject::connect(m, &AppModel::statusMessageChanged, m, [this, m] {
        if (m->statusMessage()) line("status: " + *m->statusMessage());
    });
    QObject::connect(m, &AppModel::quickFeedChanged, m, [this, m] {
        // Entries rebuilt from the event log at the start are history, not news; the set keeps only what
        // the feed still holds.
        std::set<std::string> inFeed;
        for (const auto& entry : m->quickFeed())
            inFeed.insert(entry.id);
        // Forgetting entries that left the feed keeps the set from growing through a long run. An
        // id that came back later would count as new.
        std::erase_if(printedFeed_, [&](const std::string& id) { return !inFeed.contains(id); });
        for (const auto& entry : m->quickFeed()) {
            // rfind from position 0 tests the start of the id only. History entries are skipped
            // before the insert, so their ids never enter the set.
            if (entry.id.rfind("log-", 0) == 0 || !printedFeed_.insert(entry.id).second) continue;
            std::string targets;
            for (const auto& target : entry.targetRoleIds)
                targets += (targets.empty() ? "" : ", ") + target;
            line("quick feed: " + entry.fromRoleId + " to " + targets + ": " + entry.label);
        }
    });
    // Each ask once, as it comes: one that waits behind another is printed then, not in its turn.
    const auto asks = [this, m] {
        std::vector<HandoverAskedPayload> open = m->handoverQueue();
        // The ask on screen goes in front of the waiting ones, so it is printed first when several
        // are new.
        if (m->handoverAsk()) open.insert(open.begin(), *m->handoverAsk());
        // An ask that moves from the queue to the screen is still in the combined list, so its id
        // is kept and it is not printed twice. Ids of asks that are no longer open are dropped.
        std::erase_if(printedAsks_, [&](const std::string& id) {
            return std::none_of(open.begin(), open.end(),
                                [&](const HandoverAskedPayload& ask) { return ask.requestId == id; });
        });
        for (const HandoverAskedPayload& ask : open) {
            if (!printedAsks_.insert(ask.requestId).second) continue;
            line("hand-over: " + ask.deviceName + " asks for the role " + ask.roleName + " (expires in " +
                 std::to_string(ask.expiresInSec) + " s unless answered)");
        }
    };
    QObject::connect(m, &AppModel::handoverAskChanged, m, asks);
    QObject::connect(m, &AppModel::handoverQueueChanged, m, asks);
}

} // namespace ov
