#include "OrvantaMac/Editor/ButtonsCard.hpp"

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"

namespace ov::editor {

ButtonsCard::ButtonsCard(ShowWorkingCopy& copy, QWidget* parent) : QWidget(parent), copy_(copy) {}

} // namespace ov::editor
