#pragma once

// GO as the live setlist card and the setlist page's live bar both press it: one per model, so that a GO on
// either while an earlier one's commands are on their way goes to the same song (GoHold), and the plan's
// steps go out in order as model commands (the model's bridge keeps that order on the wire). A press that
// follows the one that went out within a moment (TwoStepGuard's), by click or key, is the second half of a
// double click and sends nothing: the local engine answers the first before it comes, and it would otherwise
// move on past the song the first one put on stage.

#include "OVFoundation/Time.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/SetlistCore/SetlistLive.hpp"
#include "OrvantaMac/SetlistCore/SetlistProgress.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QObject>

#include <chrono>
#include <optional>
#include <string>

namespace ov {

class SetlistGo final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SetlistGo)

public:
    // The model's, made with its first use; it goes with the model.
    static SetlistGo& of(AppModel& model);

    // The live picture of the model's show as every setlist view draws it (the live card, the setlist page,
    // its export and print) and GO presses it: its items, columns, the model's live state (empty when none)
    // and advance mode; no items or columns without a show. `now` sets the forecast's end.
    static SetlistProgress progressOf(const AppModel& model,
                                      SystemTime now = std::chrono::system_clock::now());

    // A press of GO with the setlist as the model holds it now; `done` hears each command's outcome (a
    // refusal's text, or none). Returns what was sent: nothing when the plan has no target or the press
    // came too soon after the last one that counted.
    GoPlan press(const AppModel::CommandDone& done = {});

    // Replaces the clock that tells presses apart (milliseconds, monotonic; tests give their own).
    void setClock(live::TwoStepGuard::Clock clock) { repeat_.setClock(std::move(clock)); }

    // The item the presses go to while their commands are out.
    const std::optional<std::string>& heldTarget() const { return hold_.held(); }

private:
    explicit SetlistGo(AppModel& model);

    AppModel& model_;
    GoHold hold_;
    live::TwoStepGuard repeat_;
};

} // namespace ov
