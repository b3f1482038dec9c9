#pragma once

// What the shell's windows share until the design module's tokens take over: the scheme colours of the
// sidebar and the page, the texts' way into Qt, and catalog texts made safe for buttons and menus.

#include <QColor>
#include <QLabel>
#include <QMessageBox>
#include <QString>

#include <string>
#include <string_view>

namespace ov::shell {

// A UTF-8 text of the model or the catalog as a Qt string.
inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A catalog text for a button, action or menu: Qt reads "&" as the mnemonic marker, so "Network & Pairing"
// would lose its ampersand and underline the space. Doubling it keeps the text as written.
inline QString buttonText(std::string_view text) {
    return qs(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Every text of a message box as plain text. QMessageBox::setTextFormat does not reach the informative text,
// which would otherwise guess at markup in a text from the server or a device.
inline void plainTexts(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

// The scheme colours the shell paints with.
struct SchemeColours {
    QColor bg;
    QColor surface;
    QColor line;
    QColor text;
    QColor muted;
    QColor accent;

    static SchemeColours of(bool dark) {
        if (dark)
            return {QColor(0x0B0E13), QColor(0x141924), QColor(0x2C3542),
                    QColor(0xDFE6F0), QColor(0x8B98AB), QColor(0x5C78FF)};
        return {QColor(0xEEF1F5), QColor(0xFFFFFF), QColor(0xD4DBE4),
                QColor(0x17202B), QColor(0x5B6B7F), QColor(0x2B45E0)};
    }
};

inline const QColor okColour{0x34D399};
inline const QColor dangerColour{0xEF4444};

// The panel theme setting: only "light" is the light scheme.
inline bool isDark(const std::string& panelTheme) {
    return panelTheme != "light";
}

} // namespace ov::shell
