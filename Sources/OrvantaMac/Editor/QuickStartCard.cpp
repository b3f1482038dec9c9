#include "OrvantaMac/Editor/QuickStartCard.hpp"

#include "OrvantaMac/Model/AppModel.hpp"

namespace ov::editor {

QuickStartCard::QuickStartCard(AppModel& model, QWidget* parent) : OVCard(parent), model_(model) {}

} // namespace ov::editor
