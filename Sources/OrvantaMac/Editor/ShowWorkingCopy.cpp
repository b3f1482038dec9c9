/*
 * Holds the show editor's editable copy and the highlighted role id, storing each new value before
 * emitting the signals that announce it.
 */
#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"

#include <utility>

namespace ov::editor {

ShowWorkingCopy::ShowWorkingCopy(QObject* parent) : QObject(parent) {}

void ShowWorkingCopy::take(std::optional<Copy> copy) {
    copy_ = std::move(copy);
    emit replaced();
    emit changed();
}

bool ShowWorkingCopy::modify(const std::function<bool(Copy&)>& change, bool editsWithoutCopy) {
    if (!copy_) {
        if (editsWithoutCopy) emit edited();
        return editsWithoutCopy;
    }
    if (!change(*copy_)) return false;
    emit changed();
    emit edited();
    return true;
}

void ShowWorkingCopy::setFlashRoleId(std::optional<std::string> id) {
    // An equal id stops here, so setting the same row twice emits flashRoleIdChanged once.
    if (flashRoleId_ == id) return;
    flashRoleId_ = std::move(id);
    emit flashRoleIdChanged();
}

} // namespace ov::editor
