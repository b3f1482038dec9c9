#pragma once

// What the live cards share: the line a card shows instead of an empty list, a painted symbol in a token's
// colour, the display name of a role id, minutes-and-seconds texts, outside texts painted in their own
// direction, the accessible text of a painted list, the value a screen reader sets and what a console bus's
// status dot shows.

#include "OVDesign/OVStatusDot.hpp"
#include "OVDesign/Theme.hpp"
#include "OVLocale/L10n.hpp"
#include "OrvantaMac/Model/AppModel.hpp"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QPainter;

class QHelpEvent;

namespace ov::live {

// A symbol drawn at a fixed size in a token's colour; it follows the window's scheme.
class SymbolView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SymbolView)

public:
    SymbolView(const QString& name, Token tone, int size, QWidget* parent = nullptr);

    QString name() const { return name_; }
    Token tone() const { return tone_; }
    void setSymbol(const QString& name, Token tone);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    Token tone_;
};

// The empty-state line: an "info.circle" symbol and `text` (already localised), both muted, on one row at
// the leading edge of the full width it is given. No padding or background: the card gives those.
QWidget* emptyHint(const QString& text, QWidget* parent = nullptr);

// The name of the first of the model's roles with exactly that id; the id itself when no role has it.
std::string roleName(const AppModel& model, const std::string& roleId);

// Whole minutes (any number of them), ":" and two digits of seconds; negatives read 0:00.
QString formatMinSec(std::int64_t seconds);

// Whole seconds from `now` to `end`, cut toward zero; 0 once the end has passed.
std::int64_t remainingSeconds(SystemTime end, SystemTime now);

// Whether a control that just got the focus for `reason` shows its focus ring: only when the keyboard moved
// the focus to it (Tab, Backtab). The focus a window gives its first control on showing is not rung; when
// the window or a pop-up gives the focus back, the control keeps what it showed before (`before`).
bool focusFromKeyboard(Qt::FocusReason reason, bool before);

// The value a screen reader asks `control` to take, as a number: none for a value that is no number (a
// text, NaN) or while the control is disabled, which the operator could not move either. What a value
// control's accessible interface sets.
std::optional<double> valueFromReader(const QVariant& value, const QWidget& control);

// Draws `text`, which comes from outside (a name, a transcript, a label), on one line in `box`, in the text's
// own direction (that of its first strong character) and placed by `alignment` as the page reads it:
// leading is the left edge of a left-to-right page and the right edge of a right-to-left one. A Hebrew
// question in an English page keeps its question mark at its left end, an English one in a Hebrew page at
// its right end.
// A part of a longer text (a line of a broken transcript) is painted in the whole text's direction, `own`.
void drawOutsideText(QPainter& painter, const QRect& box, Qt::Alignment alignment, Qt::LayoutDirection page,
                     const QString& text, Qt::LayoutDirection own);
// The direction of a text of its own: that of its first strong character, left to right without one.
Qt::LayoutDirection ownDirection(const QString& text);

// The accessible text of a painted list: one line per entry, each entry cut to its share of the bound, so
// that one huge entry cannot hide the others.
QString spokenList(const QStringList& entries);

// Answers a tool-tip event over a painted list: the whole text of the row under the pointer (plain), shown
// while the pointer stays in that row; over no row, any tip is hidden and the event left to the parent.
void showRowToolTip(QWidget* list, QHelpEvent* help, int rowCount, const std::function<QRect(int)>& rowRect,
                    const std::function<QString(int)>& rowText);

// A console bus's status dot. Playing: connected; found but silent: warning; not found: offline.
OVStatusDot::Kind busDotKind(bool rendering, bool deviceFound);
// What a bus's dot of that kind says to a screen reader, after the bus name.
QString busDotStateText(OVStatusDot::Kind kind);

// A catalog text as a Qt string, with its placeholders filled.
QString text(std::string_view key);
QString text(std::string_view key, std::initializer_list<L10n::Arg> args);

// The filled 8 x 8 circle before a name that is in force or not (the running show, an active account): the
// good-state colour while active, else the muted text colour at 40 %.
class ActiveDot final : public QWidget {
public:
    explicit ActiveDot(QWidget* parent = nullptr, bool active = false);

    void setActive(bool active);
    bool isActive() const { return active_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active_;
};

} // namespace ov::live
