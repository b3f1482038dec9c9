#pragma once

// The colour scheme of one window. A window owns one Theme; every widget inside it (and inside windows
// parented to it) reads its colours through Theme::of(widget). Switching the scheme gives the window the
// palette of the new scheme, which Qt hands down to every child, so stock widgets (line edits, combo boxes,
// scroll bars) follow and painted components repaint; nothing is laid out again. Qt does not hand a palette
// to windows parented to the window or to any widget inside it (dialogs, message boxes, menus): the theme
// gives them its palette itself, when they are added to the window, polished or shown, and on every switch.

#include "OVDesign/OV.hpp"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>

class QWidget;

namespace ov {

// Every colour of the tokens, by name, so that a misspelt colour does not compile.
enum class Token {
    bg,
    surface,
    raised,
    sunken,
    line,
    lineStrong,
    text,
    muted,
    accent,
    selection,
    accentStrong,
    ok,
    warn,
    danger,
    okStrong,
    warnStrong,
    dangerStrong,
    speaking,
    receiving,
    production,
};

class Theme final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Theme)

public:
    // Becomes the scheme of `window` (a child of it, deleted with it) and gives it the scheme's palette.
    explicit Theme(QWidget* window, bool dark = true);
    ~Theme() override;

    bool dark() const { return dark_; }
    // Does nothing when `dark` is already the scheme; otherwise repaints the window in the other scheme and
    // emits changed().
    void setDark(bool dark);

    QColor color(Token token) const { return color(token, dark_); }
    static QColor color(Token token, bool dark);
    // The colour of a text or symbol in `token`: color(), except for the state colours, which text and
    // symbols take in their shades for text (OV::okInk and the like; the receiving blue is the scheme's
    // accent), so that they stand out from the scheme's surfaces. Fills, dots and meters keep color().
    static QColor ink(Token token, bool dark);
    static QColor ink(const QWidget* widget, Token token) { return ink(token, isDark(widget)); }

    // The palette that makes stock widgets match the tokens of one scheme.
    static QPalette palette(bool dark);
    // The Window colour of every radio button, check box, text field, spin box and combo box in a themed
    // window: the style darkens it for the indicator's ring and the field's frame, which then have the
    // muted token's contrast against the scheme's surfaces.
    static QColor outlineWindow(bool dark);

    // The theme of the nearest widget, from `widget` up through its parents (across windows), that has one;
    // null when none has.
    static Theme* of(const QWidget* widget);
    // The scheme `widget` is drawn in: its theme's, or dark when it has none (the station's default).
    static bool isDark(const QWidget* widget);
    static QColor color(const QWidget* widget, Token token) { return color(token, isDark(widget)); }

    // The Fusion style for the whole application, so that stock widgets look the same on every desktop and
    // take their colours from the palette, with the station's focus ring (FocusRing.hpp) on focused fields,
    // combo boxes, sliders, check boxes and radio buttons. Call once, after the QApplication exists.
    static void useHouseStyle();

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyPalette();

    QPointer<QWidget> window_;
    bool dark_;
};

} // namespace ov
