#include "OrvantaMac/Widgets/ChipLine.hpp"

#include "OVDesign/FocusRing.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Widgets/CardHelpers.hpp"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <tuple>

namespace ov::editor {

namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 4;
constexpr int kSpacing = 6;
// A chip shows at most this much of a name; the whole name is its tool tip.
constexpr int kMaxTextWidth = 240;
constexpr int kBarGap = 4;
// How many measured names the lines keep at the most.
constexpr qsizetype kMeasuredNames = 1024;

// One chip as assistive tools see it: a check box, as the talk chips and every other chip-like choice read,
// checked while its role is in the group, that a screen reader toggles as a click does. It reads the line
// whenever it is asked, so it stands for whichever chip is at its place.
class ChipAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ChipAccessible(ChipLine* line, int index) : line_(line), index_(index) {}

    bool isValid() const override { return line_ && index_ < static_cast<int>(line_->chips().size()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return line_ ? line_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return line_ ? QAccessible::queryAccessibleInterface(line_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid() || kind != QAccessible::Name) return {};
        return boundedText(chip().name);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect box = line_->chipRect(index_);
        return {line_->mapToGlobal(box.topLeft()), box.size()};
    }
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.focused = line_->hasFocus() && line_->current() == index_;
        state.checkable = true;
        state.checked = chip().member;
        state.disabled = !line_->isEnabled();
        state.invisible = !line_->isVisible();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        if (!isValid() || !line_->isEnabled()) return {};
        return {toggleAction()};
    }
    void doAction(const QString& name) override {
        if (name == toggleAction() && isValid() && line_->isEnabled()) line_->toggleChip(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const ChipLine::Chip& chip() const { return line_->chips()[static_cast<std::size_t>(index_)]; }

    QPointer<ChipLine> line_;
    int index_;
};

// The line reads as a list of those chips to assistive tools, not as a bare pane.
class ChipLineAccessible final : public QAccessibleWidget {
public:
    explicit ChipLineAccessible(ChipLine* line) : QAccessibleWidget(line, QAccessible::List) {}
    ~ChipLineAccessible() override {
        for (const QAccessible::Id id : children_)
            QAccessible::deleteAccessibleInterface(id);
    }
    Q_DISABLE_COPY_MOVE(ChipLineAccessible)

    int childCount() const override { return static_cast<int>(line()->chips().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Made when first asked for and kept (under the ids the tools know them by) while the line lives.
        const auto at = static_cast<std::size_t>(index);
        if (children_.size() <= at) children_.resize(at + 1, 0);
        QAccessibleInterface* chip =
            children_[at] ? QAccessible::accessibleInterface(children_[at]) : nullptr;
        if (!chip) {
            chip = new ChipAccessible(line(), index);
            children_[at] = QAccessible::registerAccessibleInterface(chip);
        }
        return chip;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < children_.size() && static_cast<int>(i) < childCount(); ++i)
            if (children_[i] && QAccessible::accessibleInterface(children_[i]) == child)
                return static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const int index = line()->chipAt(line()->mapFromGlobal(QPoint(x, y)));
        return index >= 0 ? child(index) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        return line()->hasFocus() && line()->current() >= 0 ? child(line()->current()) : nullptr;
    }

private:
    ChipLine* line() const { return static_cast<ChipLine*>(widget()); }

    mutable std::vector<QAccessible::Id> children_;
};

QAccessibleInterface* chipLineAccessible(const QString& className, QObject* object) {
    if (object && object->isWidgetType() &&
        className == QLatin1String(ChipLine::staticMetaObject.className()))
        return new ChipLineAccessible(static_cast<ChipLine*>(object));
    return nullptr;
}

} // namespace

// ---- ChipLine
// --------------------------------------------------------------------------------------------------------

ChipLine::ChipLine(QWidget* parent) : QWidget(parent) {
    static const bool accessibleInstalled = (QAccessible::installFactory(chipLineAccessible), true);
    Q_UNUSED(accessibleInstalled);
    setFont(OV::caption());
    height_ = QFontMetrics(font()).height() + 2 * kPadY;
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateAccessibleName();
}

void ChipLine::setChips(const std::vector<Chip>& chips) {
    if (chips == chips_) return;
    const std::string currentRole = current_ >= 0 ? chips_[static_cast<std::size_t>(current_)].roleId : "";
    bool resized = chips.size() != chips_.size();
    const QFontMetrics metrics(font());
    std::vector<int> widths(chips.size());
    std::vector<QString> shown(chips.size());
    for (std::size_t i = 0; i < chips.size(); ++i) {
        // Only a name that changed is measured again (a rename touches one chip of many).
        if (i < chips_.size() && chips_[i].name == chips[i].name) {
            widths[i] = widths_[i];
            shown[i] = shown_[i];
            continue;
        }
        std::tie(shown[i], widths[i]) = measure(chips[i].name);
        if (i >= widths_.size() || widths[i] != widths_[i]) resized = true;
    }
    std::vector<int> joined;
    for (std::size_t i = 0; i < std::min(chips.size(), chips_.size()); ++i)
        if (chips[i].member != chips_[i].member) joined.push_back(static_cast<int>(i));
    chips_ = chips;
    for (const int index : joined)
        tellMembership(index);
    widths_ = std::move(widths);
    shown_ = std::move(shown);
    // Painting and hit testing read the chips' places from here, not by adding up the widths each time.
    offsets_.resize(widths_.size());
    int x = 0;
    for (std::size_t i = 0; i < widths_.size(); ++i) {
        offsets_[i] = x;
        x += widths_[i] + kSpacing;
    }
    length_ = widths_.empty() ? 0 : x - kSpacing;
    height_ = metrics.height() + 2 * kPadY;

    int next = -1;
    for (std::size_t i = 0; i < chips_.size(); ++i)
        if (!currentRole.empty() && chips_[i].roleId == currentRole) next = static_cast<int>(i);
    if (next < 0 && !chips_.empty()) next = std::clamp(current_, 0, static_cast<int>(chips_.size()) - 1);
    current_ = next;
    pressed_ = -1;
    updateAccessibleName();
    if (resized) {
        updateGeometry();
        emit sizeHintChanged();
    }
    update();
}

void ChipLine::setChip(int index, const Chip& chip) {
    if (index < 0 || index >= static_cast<int>(chips_.size())) return;
    const auto at = static_cast<std::size_t>(index);
    if (chips_[at] == chip) return;
    const bool renamed = chips_[at].name != chip.name;
    const bool joined = chips_[at].member != chip.member;
    chips_[at] = chip;
    if (joined) tellMembership(index);
    // Only this chip is painted anew unless it changed its width.
    QRect ltr(offsets_[at], 0, widths_[at], height_);
    if (renamed) {
        auto [shown, width] = measure(chip.name);
        shown_[at] = std::move(shown);
        if (const int grown = width - widths_[at]; grown != 0) {
            widths_[at] = width;
            for (std::size_t i = at + 1; i < offsets_.size(); ++i)
                offsets_[i] += grown;
            const int before = length_;
            length_ += grown;
            // This chip and every one after it moved or changed, up to the end of the longer line.
            ltr.setWidth(std::max(before, length_) - offsets_[at]);
            updateGeometry();
            emit sizeHintChanged();
        }
    }
    if (index == current_) updateAccessibleName();
    update(QStyle::visualRect(layoutDirection(), rect(), ltr));
}

void ChipLine::toggleChip(int index) {
    if (index < 0 || index >= static_cast<int>(chips_.size())) return;
    setCurrent(index);
    emit chipToggled(chips_[static_cast<std::size_t>(index)].roleId);
}

void ChipLine::tellMembership(int index) {
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(this);
    QAccessibleInterface* chip = line ? line->child(index) : nullptr;
    if (!chip) return;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(chip, changed);
    QAccessible::updateAccessibility(&event);
}

void ChipLine::setNameTexts(std::string in, std::string out) {
    inText_ = std::move(in);
    outText_ = std::move(out);
    updateAccessibleName();
}

void ChipLine::setOnOpacity(qreal opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == onOpacity_) return;
    onOpacity_ = opacity;
    update();
}

std::pair<QString, int> ChipLine::measure(const QString& name) const {
    // Every group's line shows the same role names in the same font: a name is laid out once for all of them
    // (a renamed role, once per keystroke, instead of once per group), not again by each line.
    struct Measured {
        QString shown;
        int width = 0;
    };
    // The font by its key: a font held past the application's end would outlive the fonts' own cache.
    static QString measuredFont;
    static QHash<QString, Measured> measured;
    if (const QString key = font().key(); key != measuredFont) {
        measured.clear();
        measuredFont = key;
    }
    if (const auto found = measured.constFind(name); found != measured.constEnd())
        return {found->shown, found->width};
    // The names typed one keystroke after another stay behind: the store is emptied before it grows large.
    if (measured.size() >= kMeasuredNames) measured.clear();

    const QFontMetrics metrics(font());
    QString shown = boundedText(name, 400);
    int advance = metrics.horizontalAdvance(shown);
    if (advance > kMaxTextWidth) {
        shown = metrics.elidedText(shown, Qt::ElideRight, kMaxTextWidth);
        advance = metrics.horizontalAdvance(shown);
    }
    const int width = advance + 2 * kPadX;
    measured.insert(name, {shown, width});
    return {std::move(shown), width};
}

QRect ChipLine::chipRect(int index) const {
    if (index < 0 || index >= static_cast<int>(chips_.size())) return {};
    const auto at = static_cast<std::size_t>(index);
    const QRect ltr(offsets_[at], 0, widths_[at], height_);
    return QStyle::visualRect(layoutDirection(), rect(), ltr);
}

int ChipLine::chipAt(const QPoint& point) const {
    for (int i = 0; i < static_cast<int>(chips_.size()); ++i)
        if (chipRect(i).contains(point)) return i;
    return -1;
}

QSize ChipLine::sizeHint() const {
    return {length_, height_};
}

QSize ChipLine::minimumSizeHint() const {
    return sizeHint();
}

QString ChipLine::shownName(int index) const {
    return shown_[static_cast<std::size_t>(index)];
}

void ChipLine::updateAccessibleName() {
    QString name;
    if (current_ >= 0) {
        const Chip& chip = chips_[static_cast<std::size_t>(current_)];
        const std::string role = boundedText(chip.name, 200).toStdString();
        name = live::text(chip.member ? inText_ : outText_, {{"name", role}});
    } else {
        name = live::text("p.editor.roles");
    }
    if (name != accessibleName()) setAccessibleName(name);
}

void ChipLine::setCurrent(int index) {
    if (chips_.empty()) return;
    index = std::clamp(index, 0, static_cast<int>(chips_.size()) - 1);
    if (index == current_) return;
    current_ = index;
    updateAccessibleName();
    update();
    emit currentMoved(chipRect(current_));
}

bool ChipLine::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = chipAt(help->pos());
        // Only a shortened name needs its whole text shown.
        if (index >= 0 && shownName(index) != chips_[static_cast<std::size_t>(index)].name)
            QToolTip::showText(help->globalPos(), plainToolTip(chips_[static_cast<std::size_t>(index)].name),
                               this, chipRect(index));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void ChipLine::paintEvent(QPaintEvent*) {
    const bool dark = Theme::isDark(this);
    QPainter painter(this);
    painter.setLayoutDirection(layoutDirection());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font());
    for (int i = 0; i < static_cast<int>(chips_.size()); ++i) {
        const Chip& chip = chips_[static_cast<std::size_t>(i)];
        const QRectF box = QRectF(chipRect(i));
        painter.setOpacity(i == pressed_ ? 0.75 : 1.0);
        QPainterPath capsule;
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        QColor fill = chip.member ? OV::roleColor(std::string_view(chip.color)) : OV::raised(dark);
        if (chip.member) fill.setAlphaF(onOpacity_);
        painter.fillPath(capsule, fill);
        // White, or dark where white would not read on the role's colour over the card.
        const QColor shownFill = OV::over(fill, OV::surface(dark));
        const QColor ink = chip.member ? OV::textOn(shownFill) : OV::muted(dark);
        // A member's chip is filled with its role's colour: the ring shows on it too.
        if (hasFocus() && focusByKey_ && i == current_)
            drawFocusRing(painter, box, box.height() / 2, dark, {shownFill}, ink);
        painter.setPen(ink);
        const QString& text = shown_[static_cast<std::size_t>(i)];
        live::drawOutsideText(painter, box.toRect(), Qt::AlignCenter, layoutDirection(), text,
                              live::ownDirection(text));
    }
}

void ChipLine::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressed_ = chipAt(event->position().toPoint());
    if (pressed_ >= 0) {
        current_ = pressed_;
        updateAccessibleName();
    }
    update();
}

void ChipLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const int was = pressed_;
    pressed_ = -1;
    update();
    // A click counts where it began and ended on the same chip.
    if (was >= 0 && chipAt(event->position().toPoint()) == was)
        emit chipToggled(chips_[static_cast<std::size_t>(was)].roleId);
}

void ChipLine::keyPressEvent(QKeyEvent* event) {
    if (chips_.empty()) return QWidget::keyPressEvent(event);
    const int forward = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    switch (event->key()) {
    case Qt::Key_Right:
        setCurrent(current_ + forward);
        break;
    case Qt::Key_Left:
        setCurrent(current_ - forward);
        break;
    case Qt::Key_Home:
        setCurrent(0);
        break;
    case Qt::Key_End:
        setCurrent(static_cast<int>(chips_.size()) - 1);
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return and Enter as well: while the space bar is the talk key, Space never reaches the line. A held
        // key toggles once (its release/press pairs come flagged, see HeldKeys).
        if (event->isAutoRepeat()) break;
        if (current_ >= 0) emit chipToggled(chips_[static_cast<std::size_t>(current_)].roleId);
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void ChipLine::focusInEvent(QFocusEvent* event) {
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    if (current_ < 0 && !chips_.empty()) {
        current_ = 0;
        updateAccessibleName();
    }
    if (current_ >= 0) emit currentMoved(chipRect(current_));
    update();
    QWidget::focusInEvent(event);
}

void ChipLine::focusOutEvent(QFocusEvent* event) {
    pressed_ = -1;
    update();
    QWidget::focusOutEvent(event);
}

void ChipLine::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LayoutDirectionChange) update();
    QWidget::changeEvent(event);
}

// ---- ChipScroller
// ----------------------------------------------------------------------------------------------------

ChipScroller::ChipScroller(ChipLine* line, QWidget* parent) : QScrollArea(parent), line_(line) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The line paints on the card: no viewport background of its own.
    setBackgroundRole(QPalette::NoRole);
    viewport()->setAutoFillBackground(false);
    setWidget(line_);
    line_->setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    connect(line_, &ChipLine::sizeHintChanged, this, &ChipScroller::fitLine);
    connect(line_, &ChipLine::currentMoved, this, &ChipScroller::showChip);
    fitLine();
}

bool ChipScroller::needsBar() const {
    return line_->sizeHint().width() > width();
}

QSize ChipScroller::sizeHint() const {
    // A scroll bar keeps a little room from the chips above it.
    const int bar = needsBar() ? horizontalScrollBar()->sizeHint().height() + kBarGap : 0;
    return {std::min(line_->sizeHint().width(), 480), line_->sizeHint().height() + bar};
}

QSize ChipScroller::minimumSizeHint() const {
    return {40, sizeHint().height()};
}

void ChipScroller::fitLine() {
    // The line fills the width it is shown in and is as wide as its chips beyond that.
    line_->resize(std::max(viewport()->width(), line_->sizeHint().width()), line_->sizeHint().height());
    if (needsBar() != barShown_) {
        barShown_ = needsBar();
        updateGeometry();
    }
}

void ChipScroller::showChip(const QRect& chip) {
    // The scroll bar counts from the leading edge: from the right in a right-to-left line. (QScrollArea's
    // ensureVisible mirrors against the viewport, not the line, and misses in a right-to-left line.)
    const int margin = 8;
    const bool rtl = line_->layoutDirection() == Qt::RightToLeft;
    const int from = rtl ? line_->width() - 1 - chip.right() : chip.left();
    const int to = rtl ? line_->width() - 1 - chip.left() : chip.right();
    QScrollBar* bar = horizontalScrollBar();
    const int room = viewport()->width();
    if (from - margin < bar->value())
        bar->setValue(std::max(0, from - margin));
    else if (to + margin > bar->value() + room)
        bar->setValue(std::min(bar->maximum(), to + margin - room));
}

void ChipScroller::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fitLine();
}

} // namespace ov::editor
