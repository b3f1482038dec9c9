#include "OrvantaMac/Editor/ShowsManagerCard.hpp"

#include "OrvantaMac/Model/AppModel.hpp"

namespace ov::editor {

ShowsManagerCard::ShowsManagerCard(AppModel& model, QWidget* parent) : OVCard(parent), model_(model) {}

} // namespace ov::editor
