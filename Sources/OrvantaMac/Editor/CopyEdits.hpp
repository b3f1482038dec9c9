#pragma once

// What the show editor's cards share about the working copy: when their target choices must be made anew,
// and the buttons whose click changes the copy.

#include "OrvantaMac/Editor/ShowWorkingCopy.hpp"

#include <QAbstractButton>
#include <QObject>

#include <functional>
#include <string>

namespace ov::editor {

// What the target choices of buttons and cues are made of: the roles' and groups' ids and names in order.
// Equal texts mean equal choices, so a card makes its lists anew only when this text changed.
std::string targetsFingerprint(const ShowWorkingCopy::Copy& copy);

// A click of `button` runs `change` on the copy as an edit that always counts: an add, or a delete also when
// the element was gone already (the row that holds the button then goes later, not inside its own click).
void writeOnClick(QAbstractButton& button, QObject& context, ShowWorkingCopy& copy,
                  std::function<void(ShowWorkingCopy::Copy&)> change);

} // namespace ov::editor
