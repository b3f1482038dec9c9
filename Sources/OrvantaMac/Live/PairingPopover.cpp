#include "OrvantaMac/Live/PairingPopover.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Widgets/PairingQrView.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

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
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    const QPoint below = anchor_->mapToGlobal(QPoint(0, anchor_->height() + gap));
    const QPoint above = anchor_->mapToGlobal(QPoint(0, -gap - size.height()));
    QPoint at = below;
    if (QScreen* screen = anchor_->screen()) {
        const QRect room = screen->availableGeometry();
        if (below.y() + size.height() > room.bottom() && above.y() >= room.top()) at = above;
        // Centred on the anchor, kept on the screen.
        at.setX(anchor_->mapToGlobal(QPoint(anchor_->width() / 2, 0)).x() - size.width() / 2);
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())));
    }
    move(at);
    resize(size);
    show();
    card_->setFocus(Qt::PopupFocusReason);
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
