#pragma once

// GO as the live setlist card and the setlist editor both press it: the plan's steps, in order, as model
// commands (the model's bridge keeps that order on the wire).

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/SetlistCore/SetlistLive.hpp"

namespace ov {

// Sends `plan`'s steps; `done` hears each command's outcome (a refusal's text, or none).
void sendGoPlan(AppModel& model, const GoPlan& plan, const AppModel::CommandDone& done = {});

} // namespace ov
