#include "OVDesign/Theme.hpp"

#include "OVDesign/FocusRing.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QChildEvent>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace ov {

namespace {

// The theme of each window that has one (GUI thread only). Finding it from a widget deep inside a window
// is one short walk up the parents with a lookup per level, cheap enough for every paint.
QHash<const QWidget*, Theme*>& themes() {
    static QHash<const QWidget*, Theme*> table;
    return table;
}

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The style draws the ring of a radio button or check box, and the frame of a text field, spin box or combo
// box, in the widget's Window colour darkened by 140 %: from the scheme's background that outline is near
// black on the night scheme's dark cards (about 1.1:1) and pale grey on the day scheme's white ones (about
// 2:1). These widgets get a Window colour of their own that darkens to the muted token, which stands out
// from either scheme's surfaces.
bool hasOutline(const QWidget* widget) {
    return qobject_cast<const QRadioButton*>(widget) || qobject_cast<const QCheckBox*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget);
}

void applyOutlinePalette(QWidget* widget) {
    const QColor ring = Theme::outlineWindow(Theme::isDark(widget));
    QPalette p = widget->palette();
    bool same = true;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        same = same && p.color(group, QPalette::Window) == ring;
    // Compared first: setting the palette sends another palette change, which then finds nothing to do.
    if (same && p.isBrushSet(QPalette::Active, QPalette::Window)) return;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::Window, ring);
    widget->setPalette(p);
}

// Gives a window inside a themed one the scheme's palette. A combo box's open list is such a window, whose
// rows are painted as menu items: from the application's menu palette, except for the roles its view sets
// itself. Its view therefore gets the scheme as a palette of its own, or the list would show the light menu
// colours in either scheme.
void giveScheme(QWidget* window, const QPalette& scheme) {
    if (window->palette() != scheme) window->setPalette(scheme);
    auto* combo = qobject_cast<QComboBox*>(window->parentWidget());
    if (!combo || combo->view()->window() != window) return;
    QAbstractItemView* view = combo->view();
    if (view->palette() != scheme || view->palette().resolveMask() != scheme.resolveMask())
        view->setPalette(scheme);
}

// Gives a window that has no theme of its own (a dialog, message box or menu) the palette of the theme
// above it, however deep inside a themed window its parent sits, as it is polished and each time it is
// shown. Qt hands a palette down to child widgets only, never to windows. One filter for the whole
// application: it looks at nothing but the type of every other event.
class WindowSchemeFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Polish || type == QEvent::PaletteChange) && watched->isWidgetType()) {
            // Also after a switch of scheme, which reaches every widget of the window as a palette change.
            auto* widget = static_cast<QWidget*>(watched);
            if (hasOutline(widget) && Theme::of(widget)) applyOutlinePalette(widget);
        }
        if ((type == QEvent::Polish || type == QEvent::Show) && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && !themes().contains(widget)) {
                if (const Theme* theme = Theme::of(widget)) giveScheme(widget, Theme::palette(theme->dark()));
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Fusion with a focus ring that shows on the stock controls: Fusion marks a focused field, combo box or
// slider only by a faint change of its outline's shade, and a focused check box or radio button by a pale box
// around its label, none of which stands out at 3:1 in either scheme. Here they draw the ring the station's
// own controls draw: fields whenever they have the focus (that is where typing goes), the others while the
// keyboard brought the focus, as Fusion's own marks do.
class HouseStyle final : public QProxyStyle {
public:
    explicit HouseStyle(QStyle* fusion) : QProxyStyle(fusion) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect) {
            if (!(option->state & State_KeyboardFocusChange)) return;
            // A check box or radio button rings as a whole, its mark and its label; an item its own box.
            const QRect box = qobject_cast<const QAbstractButton*>(widget) ? widget->rect() : option->rect;
            ring(*painter, box, widget, option->palette.color(QPalette::Base));
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element == PE_PanelLineEdit && (option->state & State_HasFocus)) {
            const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            if (frame && frame->lineWidth > 0)
                ring(*painter, option->rect, widget, option->palette.color(QPalette::Base),
                     option->palette.color(QPalette::Window).darker(140));
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        const bool ringed = control == CC_ComboBox || control == CC_Slider;
        if (!ringed || !(option->state & State_HasFocus) || !(option->state & State_KeyboardFocusChange))
            return;
        const QPalette& colours = option->palette;
        if (control == CC_Slider)
            ring(*painter, option->rect, widget, OV::surface(Theme::isDark(widget)));
        else
            ring(*painter, option->rect, widget, colours.color(QPalette::Button),
                 colours.color(QPalette::Window).darker(140));
    }

private:
    // The ring inside `box`, over the fill and frame it covers, its inner line in the control's text colour.
    static void ring(QPainter& painter, const QRect& box, const QWidget* widget, const QColor& fill,
                     const QColor& frame = QColor()) {
        const bool dark = Theme::isDark(widget);
        const QColor text = widget ? widget->palette().color(QPalette::Text) : OV::text(dark);
        const QColor ground = OV::surface(dark);
        const QColor under = OV::over(fill, ground);
        drawFocusRing(painter, QRectF(box), 3, dark,
                      {under, frame.isValid() ? OV::over(frame, under) : under}, text);
    }
};

void installWindowSchemeFilter() {
    static QPointer<WindowSchemeFilter> filter;
    if (filter || !QCoreApplication::instance()) return;
    // Owned by the application, so it goes with it and a later application gets a filter of its own.
    filter = new WindowSchemeFilter(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

} // namespace

Theme::Theme(QWidget* window, bool dark) : QObject(window), window_(window), dark_(dark) {
    installWindowSchemeFilter();
    if (window) {
        themes().insert(window, this);
        window->installEventFilter(this);
    }
    applyPalette();
}

Theme::~Theme() {
    // Erased by value: the window may already be on its way out, so it is not asked anything.
    for (auto it = themes().begin(); it != themes().end();) {
        if (it.value() == this)
            it = themes().erase(it);
        else
            ++it;
    }
}

void Theme::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    applyPalette();
    Q_EMIT changed();
}

void Theme::applyPalette() {
    if (!window_) return;
    const QPalette scheme = palette(dark_);
    window_->setPalette(scheme);
    for (QWidget* child : window_->findChildren<QWidget*>())
        if (child->isWindow() && of(child) == this) giveScheme(child, scheme);
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(child);
            if (widget->isWindow() && of(widget) == this) widget->setPalette(palette(dark_));
        }
    }
    return QObject::eventFilter(watched, event);
}

QColor Theme::color(Token token, bool dark) {
    switch (token) {
    case Token::bg:
        return OV::bg(dark);
    case Token::surface:
        return OV::surface(dark);
    case Token::raised:
        return OV::raised(dark);
    case Token::sunken:
        return OV::sunken(dark);
    case Token::line:
        return OV::line(dark);
    case Token::lineStrong:
        return OV::lineStrong(dark);
    case Token::text:
        return OV::text(dark);
    case Token::muted:
        return OV::muted(dark);
    case Token::accent:
        return OV::accent(dark);
    case Token::selection:
        return OV::selection(dark);
    case Token::accentStrong:
        return OV::accentStrong(dark);
    case Token::ok:
        return OV::ok();
    case Token::warn:
        return OV::warn();
    case Token::danger:
        return OV::danger();
    case Token::okStrong:
        return OV::okStrong();
    case Token::warnStrong:
        return OV::warnStrong();
    case Token::dangerStrong:
        return OV::dangerStrong();
    case Token::speaking:
        return OV::speaking();
    case Token::receiving:
        return OV::receiving();
    case Token::production:
        return OV::production();
    }
    return OV::text(dark);
}

QColor Theme::ink(Token token, bool dark) {
    switch (token) {
    case Token::ok:
    case Token::speaking:
        return OV::okInk(dark);
    case Token::warn:
        return OV::warnInk(dark);
    case Token::danger:
        return OV::dangerInk(dark);
    case Token::accent:
    case Token::receiving:
        return OV::accentInk(dark);
    case Token::production:
        return OV::productionInk(dark);
    default:
        return color(token, dark);
    }
}

QColor Theme::outlineWindow(bool dark) {
    return OV::muted(dark).lighter(140);
}

QPalette Theme::palette(bool dark) {
    const QColor bg = OV::bg(dark);
    const QColor surface = OV::surface(dark);
    const QColor raised = OV::raised(dark);
    const QColor text = OV::text(dark);
    const QColor muted = OV::muted(dark);
    const QColor white(Qt::white);

    QPalette palette;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        const QColor ink = off ? withAlpha(text, 0.4) : text;
        palette.setColor(group, QPalette::Window, bg);
        palette.setColor(group, QPalette::WindowText, ink);
        palette.setColor(group, QPalette::Base, surface);
        palette.setColor(group, QPalette::AlternateBase, raised);
        palette.setColor(group, QPalette::Text, ink);
        palette.setColor(group, QPalette::PlaceholderText, off ? withAlpha(muted, 0.4) : muted);
        palette.setColor(group, QPalette::Button, raised);
        palette.setColor(group, QPalette::ButtonText, ink);
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::ToolTipBase, raised);
        palette.setColor(group, QPalette::ToolTipText, text);
        const QColor highlight = off ? muted : OV::selection(dark);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, OV::textOn(highlight));
        palette.setColor(group, QPalette::Link, OV::accent(dark));
        palette.setColor(group, QPalette::LinkVisited, OV::accentStrong(dark));
        // Fusion draws frames and bevels from these.
        palette.setColor(group, QPalette::Light, dark ? OV::lineStrong(true) : white);
        palette.setColor(group, QPalette::Midlight, raised);
        palette.setColor(group, QPalette::Mid, OV::line(dark));
        palette.setColor(group, QPalette::Dark, OV::lineStrong(dark));
        palette.setColor(group, QPalette::Shadow, OV::sunken(true));
    }
    return palette;
}

Theme* Theme::of(const QWidget* widget) {
    const auto& table = themes();
    if (table.isEmpty()) return nullptr;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const auto it = table.constFind(w);
        if (it != table.constEnd()) return it.value();
    }
    return nullptr;
}

bool Theme::isDark(const QWidget* widget) {
    const Theme* theme = of(widget);
    return theme ? theme->dark() : true;
}

void Theme::useHouseStyle() {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new HouseStyle(fusion));
}

} // namespace ov
