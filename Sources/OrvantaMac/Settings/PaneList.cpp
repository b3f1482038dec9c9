#include "OrvantaMac/Settings/PaneList.hpp"

#include "OrvantaMac/Widgets/CardHelpers.hpp"
#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/FocusRing.hpp"
#include "OVDesign/OV.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/TextLines.hpp"
#include "OVDesign/Theme.hpp"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace ov::settings {

// ---- PaneRow
// -----------------------------------------------------------------------------------------------------------

PaneRow::PaneRow(SettingsPane pane, QWidget* parent)
    : QAbstractButton(parent), pane_(pane), title_(shell::qs(settings::title(pane))) {
    setObjectName(QStringLiteral("pane_") + QLatin1String(rawValue(pane).data(), rawValue(pane).size()));
    // Painted as it is; as the button's text an ampersand ("Network & Pairing") would be a mnemonic.
    setText(QString(title_).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setAccessibleName(title_);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Repainted as the pointer comes and goes.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PaneRow::sizeHint() const {
    const int lines = static_cast<int>(titleLines().size());
    const int text = lines * QFontMetrics(OV::label()).lineSpacing();
    return {PaneList::listWidth - 2 * PaneList::padding, std::max(text, symbolBox) + 2 * paddingY};
}

QSize PaneRow::minimumSizeHint() const {
    return sizeHint();
}

int PaneRow::titleRoom() const {
    // Rows are as wide as the list's fixed width leaves them, so the lines are the same before the row is
    // laid out (when its height is asked) and after.
    return PaneList::listWidth - 2 * PaneList::padding - 2 * paddingX - symbolBox - gap;
}

QStringList PaneRow::wrapTitle(int room) const {
    QStringList lines;
    for (const LineSpan& span :
         lineSpans(title_, OV::label(), room, QTextOption::WrapAtWordBoundaryOrAnywhere))
        lines << lineText(title_, span);
    return lines;
}

QStringList PaneRow::titleLines() const {
    QStringList lines = wrapTitle(titleRoom());
    if (lines.size() <= maxTitleLines) return lines;
    // The rest of the title on the last line allowed, elided.
    const QString rest = lines.mid(maxTitleLines - 1).join(QLatin1Char(' '));
    lines = lines.mid(0, maxTitleLines - 1);
    lines << QFontMetrics(OV::label()).elidedText(rest, Qt::ElideRight, titleRoom());
    return lines;
}

bool PaneRow::titleElided() const {
    return wrapTitle(titleRoom()).size() > maxTitleLines;
}

void PaneRow::nextCheckState() {
    setChecked(true);
}

void PaneRow::focusInEvent(QFocusEvent* event) {
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void PaneRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setLayoutDirection(layoutDirection());
    const bool dark = Theme::isDark(this);
    const QRectF box(rect());
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    const QColor chosen = OV::selection(dark);
    if (isChecked()) {
        p.fillPath(shape, chosen);
    } else if (isDown() || underMouse()) {
        // A faint wash of the text colour under the pointer, a stronger one while pressed.
        QColor wash = OV::text(dark);
        wash.setAlphaF(isDown() ? 0.12f : 0.06f);
        p.fillPath(shape, wash);
    }
    const QColor colour = isChecked() ? OV::textOn(chosen) : OV::text(dark);
    // On the chosen row's fill the ring's band is the fill's own colour: its inner line shows it there.
    if (hasFocus() && focusByKey_)
        drawFocusRing(p, box, radius, dark, {isChecked() ? chosen : OV::surface(dark)}, colour);
    // Laid out left to right, then mirrored as a whole in a right-to-left window.
    const QRect symbolRect = QStyle::visualRect(
        layoutDirection(), rect(), QRect(paddingX, (height() - symbolBox) / 2, symbolBox, symbolBox));
    OVSymbol::paint(p, symbolName(pane_), QRectF(symbolRect).adjusted(1, 1, -1, -1), colour,
                    layoutDirection());
    // The lines as one block, centred on the row's height like the symbol.
    const QStringList lines = titleLines();
    const QFontMetrics metrics(OV::label());
    const int block = static_cast<int>(lines.size()) * metrics.lineSpacing();
    int top = (height() - block) / 2;
    p.setFont(OV::label());
    p.setPen(colour);
    for (const QString& line : lines) {
        const QRect lineRect =
            QStyle::visualRect(layoutDirection(), rect(),
                               QRect(paddingX + symbolBox + gap, top, titleRoom(), metrics.lineSpacing()));
        p.drawText(lineRect, Qt::AlignLeading | Qt::AlignVCenter, line);
        top += metrics.lineSpacing();
    }
}

// ---- PaneList
// ----------------------------------------------------------------------------------------------------------

PaneList::PaneList(SettingsPane chosen, QWidget* parent) : QWidget(parent), chosen_(chosen) {
    setObjectName(QStringLiteral("paneList"));
    setFixedWidth(listWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    for (const SettingsPane pane : allSettingsPanes) {
        auto* row = new PaneRow(pane, this);
        row->setChecked(pane == chosen);
        column->addWidget(row);
        rows_.push_back(row);
        // A row turned on (a press, or a screen reader's toggle, which sends no click) chooses its pane. A
        // press of the chosen row keeps it chosen and sends nothing; a screen reader's toggle of it turns it
        // off, which is refused: the row is checked again and the window hears its pane once more.
        connect(row, &QAbstractButton::toggled, this, [this, pane] {
            setChosen(pane);
            Q_EMIT paneChosen(pane);
        });
    }
    column->addStretch(1);
}

void PaneList::setChosen(SettingsPane pane) {
    chosen_ = pane;
    for (PaneRow* candidate : rows_) {
        const QSignalBlocker quiet(candidate);
        candidate->setChecked(candidate->pane() == pane);
    }
}

PaneRow* PaneList::row(SettingsPane pane) const {
    for (PaneRow* candidate : rows_)
        if (candidate->pane() == pane) return candidate;
    return nullptr;
}

void PaneList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), OV::surface(Theme::isDark(this)));
}

} // namespace ov::settings
