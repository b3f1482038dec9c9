#pragma once

// The show editor's card body for the show's roles other than production: a row per role (colour, name,
// setlist permissions, delete), an add button and a hint. It reads and changes the editor's working copy
// only.

#include <QWidget>

#include <string>

namespace ov::editor {

class ShowWorkingCopy;

class RolesCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RolesCard)

public:
    explicit RolesCard(ShowWorkingCopy& copy, QWidget* parent = nullptr);

    // The row of a role, for the editor's scroll to it; null when the card has none.
    QWidget* rowFor(const std::string& roleId) const;

private:
    ShowWorkingCopy& copy_;
};

} // namespace ov::editor
