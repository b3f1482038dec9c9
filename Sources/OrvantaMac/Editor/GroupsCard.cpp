#include "OrvantaMac/Editor/GroupsCard.hpp"

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"

namespace ov::editor {

GroupsCard::GroupsCard(ShowWorkingCopy& copy, QWidget* parent) : QWidget(parent), copy_(copy) {}

} // namespace ov::editor
