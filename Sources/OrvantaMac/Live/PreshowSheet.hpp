#pragma once

// The pre-show check's sheet: a dialog over the main window that blocks that window (not the others)
// while it is open. For now it holds the check's title and a close button; Escape, the close button and the
// window's own close all close it, and `finished` tells the opener.
//
// The sheet is laid out right to left whatever the language and whatever its window's direction.

#include <QDialog>

namespace ov {

class OVLabel;

namespace live {

class LiveButton;

class PreshowSheet final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreshowSheet)

public:
    // `window` is the main window (or any widget of it); the sheet is parented to its top-level window and
    // deleted once closed.
    explicit PreshowSheet(QWidget* window);

    OVLabel* titleLabel() const { return title_; }
    LiveButton* closeButton() const { return close_; }

private:
    OVLabel* title_;
    LiveButton* close_;
};

} // namespace live
} // namespace ov
