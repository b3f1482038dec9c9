/*
 * Turns a press of GO into model commands. A press passes the repeat guard, is planned by the hold
 * from the model's current progress, and each planned step then goes out with a callback that
 * reports back to the hold before the caller hears the outcome.
 */
#include "OrvantaMac/Setlist/SetlistGo.hpp"

#include <QPointer>

namespace ov {

SetlistGo::SetlistGo(AppModel& model) : QObject(&model), model_(model) {
    setObjectName(QStringLiteral("setlistGo"));
}

SetlistGo& SetlistGo::of(AppModel& model) {
    // The empty name matches any child of this type, so the lookup doesn't depend on the object
    // name.
    if (auto* go = model.findChild<SetlistGo*>(QString(), Qt::FindDirectChildrenOnly)) return *go;
    return *new SetlistGo(model);
}

SetlistProgress SetlistGo::progressOf(const AppModel& model, SystemTime now) {
    const std::optional<ShowConfig>& show = model.show();
    return SetlistProgress(
        show ? show->setlist.value_or(std::vector<SetlistItem>{}) : std::vector<SetlistItem>{},
        show ? show->setlistFields.value_or(std::vector<SetlistField>{}) : std::vector<SetlistField>{},
        model.setlistState().value_or(SetlistLiveState{}),
        show ? show->advanceMode() : SetlistAdvanceMode::sequential, now);
}

GoPlan SetlistGo::press(const AppModel::CommandDone& done) {
    // The guard comes first: a refused press leaves the hold untouched and never calls `done`.
    if (!repeat_.acceptPress()) return {};
    const GoPlan plan = hold_.press(progressOf(model_));
    // Each answer comes after the model read the outcome back, on the main thread.
    const AppModel::CommandDone answered = [self = QPointer<SetlistGo>(this),
                                            done](std::optional<std::string> failure) {
        // The QPointer covers an answer that arrives after this object is gone: the hold is
        // skipped, but `done` still runs.
        if (self) self->hold_.answered();
        if (done) done(std::move(failure));
    };
    for (const GoStep& step : plan.steps) {
        switch (step.kind) {
        case GoStep::Kind::cue:
            model_.cueSetlistItem(step.itemId, answered);
            break;
        case GoStep::Kind::advance:
            model_.setlist(SetlistAction::advance, std::nullopt, std::nullopt, answered);
            break;
        case GoStep::Kind::jump:
            model_.setlist(SetlistAction::jump, step.itemId, std::nullopt, answered);
            break;
        }
    }
    return plan;
}

} // namespace ov
