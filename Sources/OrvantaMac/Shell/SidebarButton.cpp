#include "OrvantaMac/Shell/SidebarButton.hpp"

#include "OrvantaMac/Widgets/ShellStyle.hpp"

#include "OVDesign/OV.hpp"
#include "OVDesign/OVSymbol.hpp"
#include "OVDesign/PlainText.hpp"
#include "OVLocale/L10n.hpp"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

namespace ov {

namespace {

QColor mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

using shell::withAlpha;

} // namespace

const SectionInfo& sectionInfo(PanelSection section) {
    for (const auto& info : panelSections)
        if (info.section == section) return info;
    return panelSections.front();
}

SidebarTile::SidebarTile(const QString& title, QString icon, int hoverMs, QWidget* parent)
    : QAbstractButton(parent), title_(title), icon_(std::move(icon)) {
    // The title is painted as it is; as the button's text an ampersand would be read as a mnemonic.
    setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setAccessibleName(title);
    setPlainToolTip(this, title);
    setFixedSize(tileSize);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the tiles; a click does not take focus from a text field.
    setFocusPolicy(Qt::TabFocus);
    animation_.setDuration(hoverMs);
    animation_.setEasingCurve(QEasingCurve::OutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        hover_ = value.toDouble();
        update();
    });
}

void SidebarTile::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    update();
}

void SidebarTile::hoverTo(double target) {
    animation_.stop();
    animation_.setStartValue(hover_);
    animation_.setEndValue(target);
    animation_.start();
}

void SidebarTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hoverTo(1.0);
}

void SidebarTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hoverTo(0.0);
}

void SidebarTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setLayoutDirection(layoutDirection());
    const QRectF tile(rect());
    QPainterPath shape;
    shape.addRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (const QColor fill = background(); fill.alpha() > 0) p.fillPath(shape, fill);
    if (hasFocus()) {
        p.setPen(QPen(shell::SchemeColours::of(dark_).accent, 1.5));
        p.drawPath(shape);
    }

    const QColor colour = foreground();
    // Icon 20 high, 5 apart from the 15 high title, the pair centred in the tile.
    const double block = 20 + 5 + 15;
    const double top = (tile.height() - block) / 2;
    const QRectF icon(tile.center().x() - 10, top, 20, 20);
    p.save();
    transformIcon(p, icon);
    // Symbols that point along the reading direction mirror themselves in a right-to-left layout.
    OVSymbol::paint(p, icon_, icon, colour, layoutDirection());
    p.restore();

    const QRectF titleBox(2, top + 25, tile.width() - 4, 15);
    p.setFont(titleFace());
    p.setPen(colour);
    p.drawText(titleBox, Qt::AlignCenter,
               p.fontMetrics().elidedText(title_, Qt::ElideRight, int(titleBox.width())));
}

QFont SidebarTile::titleFace() const {
    // Section names differ in length by language: a long one condenses, then shrinks, rather than being cut.
    return shell::shrunkToFit(OV::caption(), title_, titleWidth(), 9);
}

bool SidebarTile::titleElided() const {
    return QFontMetrics(titleFace()).horizontalAdvance(title_) > titleWidth();
}

SidebarButton::SidebarButton(PanelSection section, QWidget* parent)
    : SidebarTile(shell::qs(L10n::t(sectionInfo(section).titleKey)),
                  QString::fromLatin1(sectionInfo(section).icon), 140, parent),
      section_(section) {
    setObjectName(QStringLiteral("section_") + QLatin1String(sectionInfo(section).rawValue));
    // Checked while its section is shown: what a screen reader says of the chosen tile.
    setCheckable(true);
    // A description left empty would be read from the tool tip, markup and all.
    setAccessibleDescription(title());
}

void SidebarButton::setSelected(bool selected) {
    // Set again even when it was already so: a press on the chosen tile has unchecked it.
    const QSignalBlocker quiet(this);
    setChecked(selected);
}

QColor SidebarButton::foreground() const {
    const auto colours = shell::SchemeColours::of(dark());
    // On the accent's tint the accent itself does not read in the dark scheme: its text shade does.
    if (isChecked()) return OV::accentInk(dark());
    return mix(colours.muted, colours.text, hover());
}

QColor SidebarButton::background() const {
    const auto colours = shell::SchemeColours::of(dark());
    if (isChecked()) return withAlpha(colours.accent, 0.16);
    return withAlpha(colours.text, 0.08 * hover());
}

void SidebarButton::transformIcon(QPainter& painter, const QRectF& icon) const {
    if (isChecked()) return;
    const double scale = 1.0 + 0.12 * hover();
    painter.translate(icon.center());
    painter.scale(scale, scale);
    painter.translate(-icon.center());
}

SettingsGearButton::SettingsGearButton(QWidget* parent)
    : SidebarTile(shell::qs(L10n::t("p.nav.settings")), QStringLiteral("gearshape.fill"), 180, parent) {
    setObjectName(QStringLiteral("settingsButton"));
}

QColor SettingsGearButton::foreground() const {
    const auto colours = shell::SchemeColours::of(dark());
    return mix(colours.muted, colours.text, hover());
}

QColor SettingsGearButton::background() const {
    return withAlpha(shell::SchemeColours::of(dark()).text, 0.08 * hover());
}

void SettingsGearButton::transformIcon(QPainter& painter, const QRectF& icon) const {
    painter.translate(icon.center());
    painter.rotate(30 * hover());
    painter.translate(-icon.center());
}

} // namespace ov
