#include "OrvantaMac/Settings/PaneList.hpp"

#include "OrvantaMac/Live/CardHelpers.hpp"
#include "OrvantaMac/Shell/ShellStyle.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/Theme.hpp"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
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
    const int line = std::max(QFontMetrics(OV::label()).height(), symbolBox);
    return {PaneList::listWidth - 2 * PaneList::padding, line + 2 * paddingY};
}

QSize PaneRow::minimumSizeHint() const {
    return sizeHint();
}

int PaneRow::titleRoom() const {
    return width() - 2 * paddingX - symbolBox - gap;
}

QFont PaneRow::titleFace() const {
    // Pane titles differ in length by language: a long one condenses, then shrinks, before it is cut.
    // Measured to the pixel: a pixel of slack keeps a fraction of a pixel from cutting it when drawn.
    return shell::shrunkToFit(OV::label(), title_, titleRoom() - 1, 10);
}

bool PaneRow::titleElided() const {
    return QFontMetricsF(titleFace()).horizontalAdvance(title_) > titleRoom();
}

void PaneRow::nextCheckState() {
    setChecked(true);
}

void PaneRow::focusInEvent(QFocusEvent* event) {
    focusByKey_ = live::focusFromKeyboard(event->reason(), focusByKey_);
    QAbstractButton::focusInEvent(event);
}

void PaneRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PaneRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setLayoutDirection(layoutDirection());
    const bool dark = Theme::isDark(this);
    const QRectF box(rect());
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    if (isChecked()) {
        p.fillPath(shape, OV::accent(dark));
    } else if (isDown() || underMouse()) {
        // A faint wash of the text colour under the pointer, a stronger one while pressed.
        QColor wash = OV::text(dark);
        wash.setAlphaF(isDown() ? 0.12f : 0.06f);
        p.fillPath(shape, wash);
    }
    if (hasFocus() && focusByKey_) {
        p.setPen(QPen(isChecked() ? QColor(Qt::white) : OV::accent(dark), 1.5));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
    }

    const QColor colour = isChecked() ? QColor(Qt::white) : OV::text(dark);
    // Laid out left to right, then mirrored as a whole in a right-to-left window.
    const QRect symbolRect = QStyle::visualRect(
        layoutDirection(), rect(), QRect(paddingX, (height() - symbolBox) / 2, symbolBox, symbolBox));
    OVSymbol::paint(p, symbolName(pane_), QRectF(symbolRect).adjusted(1, 1, -1, -1), colour,
                    layoutDirection());
    const QRect titleRect = QStyle::visualRect(layoutDirection(), rect(),
                                               QRect(paddingX + symbolBox + gap, 0, titleRoom(), height()));
    const QFont face = titleFace();
    p.setFont(face);
    p.setPen(colour);
    p.drawText(titleRect, Qt::AlignLeading | Qt::AlignVCenter,
               QFontMetrics(face).elidedText(title_, Qt::ElideRight, titleRect.width()));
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
        // A press of the chosen row keeps it chosen; the window hears it anyway.
        connect(row, &QAbstractButton::clicked, this, [this, pane] {
            setChosen(pane);
            Q_EMIT paneChosen(pane);
        });
    }
    column->addStretch(1);
}

void PaneList::setChosen(SettingsPane pane) {
    chosen_ = pane;
    for (PaneRow* candidate : rows_)
        candidate->setChecked(candidate->pane() == pane);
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
