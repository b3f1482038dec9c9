#include "OrvantaMac/Editor/CuesCard.hpp"

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"

namespace ov::editor {

CuesCard::CuesCard(ShowWorkingCopy& copy, QWidget* parent) : QWidget(parent), copy_(copy) {}

} // namespace ov::editor
