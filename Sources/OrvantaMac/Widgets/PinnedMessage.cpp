#include "OrvantaMac/Widgets/PinnedMessage.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <utility>

namespace ov {

PinnedMessage::PinnedMessage(QScrollArea& scroll, QWidget& line, int columnWidth, int padding,
                             QWidget* parent)
    : QWidget(parent), scroll_(&scroll), line_(&line) {
    auto* centred = new QHBoxLayout(this);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->setSpacing(0);
    auto* inner = new QWidget(this);
    inner->setMaximumWidth(columnWidth + 2 * padding);
    auto* innerRow = new QHBoxLayout(inner);
    innerRow->setContentsMargins(padding, 8, padding, 8);
    text_ = new OVLabel(QString(), OV::label(), Token::danger, inner);
    text_->setObjectName(QStringLiteral("pinnedMessageText"));
    text_->setWordWrap(true);
    innerRow->addWidget(text_);
    // The column takes width first, up to its maximum, and the two stretches halve what remains:
    // with columnWidth 600 and padding 20, a 1000 px band leaves 180 px on either side.
    centred->addStretch(0);
    centred->addWidget(inner, 1);
    centred->addStretch(0);
    hide();
    // Whether the line is in the view changes with its place, the view's size and the scrolling.
    line_->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &PinnedMessage::refresh);
}

void PinnedMessage::hold(std::optional<QString> text) {
    held_ = std::move(text);
    refresh();
}

void PinnedMessage::release() {
    if (!scroll_) return;
    scroll_->verticalScrollBar()->disconnect(this);
    scroll_->viewport()->removeEventFilter(this);
    line_->removeEventFilter(this);
    scroll_ = nullptr;
    line_ = nullptr;
}

bool PinnedMessage::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (scroll_ && (watched == line_ || watched == scroll_->viewport())) refresh();
        break;
    default:
        break;
    }
    // Watched events are only observed; the base class's result lets them go on to their widget.
    return QWidget::eventFilter(watched, event);
}

void PinnedMessage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor fill = Theme::color(this, Token::danger);
    fill.setAlphaF(0.12);
    painter.fillRect(rect(), fill);
    QColor rule = Theme::color(this, Token::danger);
    rule.setAlphaF(0.5);
    painter.fillRect(QRect(0, height() - 1, width(), 1), rule);
}

void PinnedMessage::refresh() {
    bool pin = false;
    if (held_ && scroll_ && !line_->isHidden()) {
        const QWidget* view = scroll_->viewport();
        // Viewport coordinates already include the scroll offset, so a 20 px line at y = -5 counts
        // as out of view though 15 px still show.
        const QRect shown(line_->mapTo(view, QPoint(0, 0)), line_->size());
        pin = !view->rect().contains(shown);
    }
    if (pin) text_->setText(*held_);
    // Equal values mean the band's state is the opposite of the wanted one, so repeated events
    // cause no further show or hide.
    if (isHidden() == pin) setVisible(pin);
}

} // namespace ov
