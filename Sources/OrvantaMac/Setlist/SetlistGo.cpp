#include "OrvantaMac/Setlist/SetlistGo.hpp"

namespace ov {

void sendGoPlan(AppModel& model, const GoPlan& plan, const AppModel::CommandDone& done) {
    for (const GoStep& step : plan.steps) {
        switch (step.kind) {
        case GoStep::Kind::cue:
            model.cueSetlistItem(step.itemId, done);
            break;
        case GoStep::Kind::advance:
            model.setlist(SetlistAction::advance, std::nullopt, std::nullopt, done);
            break;
        case GoStep::Kind::jump:
            model.setlist(SetlistAction::jump, step.itemId, std::nullopt, done);
            break;
        }
    }
}

} // namespace ov
