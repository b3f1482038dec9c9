#pragma once

// The pairing card in a pop-up under the control that opened it (above it when the screen has no room
// below), wholly on the screen of the control's window wherever the control is, also after the card changed
// its size while open. A click outside or Escape closes it; `closed` then tells the opener, which is how the
// opener knows its popover is no longer shown.

#include <QFrame>

class QWidget;

namespace ov {

class AppModel;
class PairingQrView;

namespace live {

class PairingPopover final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PairingPopover)

public:
    // A top-level pop-up; `anchor` owns it (it goes with the anchor) and gives its place and theme.
    PairingPopover(AppModel& model, QWidget* anchor);

    // Places the pop-up against the anchor and shows it.
    void open();

    PairingQrView* card() const noexcept { return card_; }

Q_SIGNALS:
    void closed();

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Sizes the pop-up to its card and places it against the anchor.
    void place();

    QWidget* anchor_;
    PairingQrView* card_;
};

} // namespace live
} // namespace ov
