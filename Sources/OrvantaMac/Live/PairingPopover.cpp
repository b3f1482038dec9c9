#include "OrvantaMac/Live/PairingPopover.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Widgets/PairingQrView.hpp"
#include "OrvantaMac/Widgets/ScreenRoom.hpp"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ov::live {

namespace {
constexpr int gap = 6;
constexpr int padding = 8;
} // namespace

PairingPopover::PairingPopover(AppModel& model, QWidget* anchor)
    : QFrame(anchor, Qt::Popup), anchor_(anchor), card_(new PairingQrView(model, this)) {
    setObjectName(QStringLiteral("pairingPopover"));
    setAttribute(Qt::WA_TranslucentBackground, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(card_);
    card_->setDark(Theme::isDark(anchor));
}

void PairingPopover::open() {
    card_->setDark(Theme::isDark(anchor_));
    adjustSize();
    place();
    show();
    card_->setFocus(Qt::PopupFocusReason);
}

void PairingPopover::place() {
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    // On the screen of the anchor's window, also when the anchor is scrolled out of sight (a screen reader
    // presses it where it stands).
    const QRect anchor(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    const QRect at = shell::popupPlace(anchor, size, shell::usableArea(*anchor_->window()), gap);
    if (geometry() != at) setGeometry(at);
}

bool PairingPopover::event(QEvent* event) {
    const bool done = QFrame::event(event);
    // The card changes its size while open (the code arrives, or the start fails): the pop-up takes that
    // size, placed again against its anchor, so that it does not grow off the screen.
    if (event->type() == QEvent::LayoutRequest && isVisible()) place();
    return done;
}

void PairingPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

void PairingPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool dark = Theme::isDark(anchor_);
    p.fillRect(rect(), OV::surface(dark));
    p.setPen(OV::line(dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace ov::live
