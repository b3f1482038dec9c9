#include "OrvantaMac/Editor/RolesCard.hpp"

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"

namespace ov::editor {

RolesCard::RolesCard(ShowWorkingCopy& copy, QWidget* parent) : QWidget(parent), copy_(copy) {}

QWidget* RolesCard::rowFor(const std::string& /*roleId*/) const {
    return nullptr;
}

} // namespace ov::editor
