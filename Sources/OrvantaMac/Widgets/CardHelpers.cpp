/*
 * Supplies painted cards with two small widgets, a symbol and a dot, and with functions that turn
 * model values, outside texts and accessibility requests into what is drawn or spoken. Each widget
 * keeps its last state, repaints only when a setter changes it and looks up its colour while
 * painting, so no stored colour can go stale. The functions keep nothing between calls: what they
 * need comes in as arguments, and results go straight back to the caller, the painter or the tool
 * tip.
 */
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include "OrvantaMac/Model/RoleNames.hpp"
#include <QHelpEvent>
#include <QToolTip>

#include "OVDesign/OV.hpp"
#include "OVDesign/OVLabel.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ov::live {

SymbolView::SymbolView(const QString& name, Token tone, int size, QWidget* parent)
    : QWidget(parent), name_(name), tone_(tone) {
    setFixedSize(size, size);
    // Clicks and hovering go to the widget beneath, so a symbol on a clickable row does not
    // swallow them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& name, Token tone) {
    if (name == name_ && tone == tone_) return;
    name_ = name;
    tone_ = tone;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    OVSymbol::paint(painter, name_, QRectF(rect()), Theme::ink(this, tone_), layoutDirection());
}

// Symbol and label belong to the hint and go with it; without a `parent` the caller must own the
// hint.
QWidget* emptyHint(const QString& text, QWidget* parent) {
    auto* hint = new QWidget(parent);
    hint->setObjectName(QStringLiteral("emptyHint"));
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(QStringLiteral("info.circle"), Token::muted, 11, hint), 0,
                   Qt::AlignVCenter);
    auto* label = new OVLabel(text, OV::caption(), Token::muted, hint);
    label->setWordWrap(true);
    row->addWidget(label, 1, Qt::AlignVCenter);
    hint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return hint;
}

std::string roleName(const AppModel& model, const std::string& roleId) {
    return shownRoleName(model.roles(), roleId);
}

// 75 gives 1:15 and 3605 gives 60:05, as minutes are not carried into hours.
QString formatMinSec(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

std::int64_t remainingSeconds(SystemTime end, SystemTime now) {
    if (end <= now) return 0;
    // With 1.9 s left this gives 1, and with 0.4 s left 0, so a 0 can come shortly before the end.
    return std::chrono::duration_cast<std::chrono::seconds>(end - now).count();
}

// The range is not checked here: a number beyond the control's limits, infinity included, comes
// back as it is.
std::optional<double> valueFromReader(const QVariant& value, const QWidget& control) {
    bool number = false;
    const double wanted = value.toDouble(&number);
    if (!number || std::isnan(wanted) || !control.isEnabled()) return std::nullopt;
    return wanted;
}

// The caller keeps the result and passes it as `before` next time: a control reached by Tab is
// still ringed after a switch to another window and back, a clicked one is not.
bool focusFromKeyboard(Qt::FocusReason reason, bool before) {
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
        return true;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        return before;
    default:
        return false;
    }
}

void drawOutsideText(QPainter& painter, const QRect& box, Qt::Alignment alignment, Qt::LayoutDirection page,
                     const QString& text, Qt::LayoutDirection own) {
    // Side and reading order are settled apart: on a right-to-left page AlignLeft becomes
    // AlignRight, yet an English text there still runs left to right.
    const int force = own == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    painter.drawText(
        box, static_cast<int>(QStyle::visualAlignment(page, alignment)) | Qt::TextSingleLine | force, text);
}

Qt::LayoutDirection ownDirection(const QString& text) {
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

QString spokenList(const QStringList& entries) {
    // An empty list must leave here, as its size is the divisor below.
    if (entries.isEmpty()) return {};
    const qsizetype share = std::max<qsizetype>(1, maxShownText / entries.size());
    QStringList cut;
    cut.reserve(entries.size());
    for (const QString& entry : entries)
        cut << boundedText(entry, share);
    // The line feeds come on top of the shares, so the joined text is bounded once more.
    return boundedText(cut.join(QLatin1Char('\n')));
}

// `rowRect` answers in the list's own coordinates, as the event's pos() does. Where rows overlap,
// the lowest index wins.
void showRowToolTip(QWidget* list, QHelpEvent* help, int rowCount, const std::function<QRect(int)>& rowRect,
                    const std::function<QString(int)>& rowText) {
    for (int i = 0; i < rowCount; ++i) {
        const QRect box = rowRect(i);
        if (!box.contains(help->pos())) continue;
        QToolTip::showText(help->globalPos(), plainToolTip(rowText(i)), list, box);
        return;
    }
    QToolTip::hideText();
    help->ignore();
}

// `rendering` outranks `deviceFound`: a playing bus reads connected even when its device is
// reported as not found.
OVStatusDot::Kind busDotKind(bool rendering, bool deviceFound) {
    if (rendering) return OVStatusDot::Kind::connected;
    return deviceFound ? OVStatusDot::Kind::warning : OVStatusDot::Kind::offline;
}

QString busDotStateText(OVStatusDot::Kind kind) {
    switch (kind) {
    case OVStatusDot::Kind::connected:
        return text("p.common.active");
    case OVStatusDot::Kind::warning:
        return text("p.cards.busSilent");
    default:
        return text("p.devices.notConnected");
    }
}

QString text(std::string_view key) {
    const std::string value = L10n::t(key);
    // fromUtf8 copies the bytes, so the result outlives the local `value`.
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString text(std::string_view key, std::initializer_list<L10n::Arg> args) {
    const std::string value = L10n::t(key, args);
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

ActiveDot::ActiveDot(QWidget* parent, bool active) : QWidget(parent), active_(active) {
    setFixedSize(8, 8);
}

void ActiveDot::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    update();
}

void ActiveDot::paintEvent(QPaintEvent*) {
    QColor colour = active_ ? OV::ok() : OV::muted(Theme::isDark(this));
    if (!active_) colour.setAlphaF(0.4);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen's stroke would straddle the edge of the 8 x 8 box and be clipped.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(rect()));
}

} // namespace ov::live
