#pragma once

// The capsules of the live page's header and talk bar: a row of parts (painted symbols, dots and plain
// texts, each in its own font and colour) on a capsule fill, with fixed padding and spacing. A `Pill` only
// shows; a `PillButton` is clicked, and rings its focus only while the keyboard brought it there.
//
// A part whose text changes every second (a clock, a countdown) or with a state takes a size template: the
// pill is measured on the template, so a new text repaints it and lays nothing out; the text sits at the
// template's leading edge, its centre or its trailing edge. One text part may give up width when the
// pill is squeezed: it is then drawn shortened with "…"; or, in a pill that may collapse, it is left out
// altogether while the pill is collapsed (its minimum size is then the collapsed one). In a right-to-left
// layout the parts run from the right, unless the pill is fixed left to right (the clock).

#include "OVDesign/Theme.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

namespace ov::live {

// A colour of the scheme at an opacity, or a fixed colour.
struct Tone {
    Token token = Token::text;
    qreal opacity = 1.0;
    std::optional<QColor> fixed;

    Tone() = default;
    Tone(Token token, qreal opacity = 1.0) : token(token), opacity(opacity) {} // NOLINT: implicit on purpose
    explicit Tone(const QColor& colour) : fixed(colour) {}

    // The colour of a fill or dot in this tone, and of a text or symbol (Theme::ink).
    QColor resolve(bool dark) const;
    QColor resolveInk(bool dark) const;
    bool operator==(const Tone& other) const = default;
};

struct PillPart {
    enum class Kind { text, symbol, dot };

    Kind kind = Kind::text;
    // The text (plain, bounded when set) or the symbol's name.
    QString value;
    // A text's font; a symbol is as high as a line of this font.
    QFont font;
    Tone tone;
    // A dot's diameter.
    int dotSize = 8;
    // Measured instead of the text.
    QString sizeTemplate;
    // Where a text narrower than its template sits in the template's width.
    Qt::Alignment alignment = Qt::AlignLeading;
    // The room before this part when it follows another; the pill's spacing when negative.
    int gapBefore = -1;
    // The one text that is shortened when the pill gets less than its width.
    bool elides = false;

    bool operator==(const PillPart& other) const = default;

    static PillPart text(const QString& value, const QFont& font, Tone tone);
    static PillPart symbol(const QString& name, const QFont& font, Tone tone);
    static PillPart dot(int size, Tone tone);
};

// What a pill draws and how big it is; shared by Pill and PillButton.
class PillFace {
public:
    std::vector<PillPart> parts;
    Tone fill{Token::raised};
    int paddingX = 10;
    int paddingY = 5;
    int spacing = 6;
    // The narrowest an eliding text gets.
    int minimumTextWidth = 24;
    // The eliding text may be left out (`collapsed`) instead of shortened.
    bool collapsible = false;
    bool collapsed = false;

    QSize sizeHint() const;
    // The size with every part shown, collapsed or not.
    QSize fullSizeHint() const;
    QSize minimumSizeHint() const;
    // The texts of the parts, joined by spaces: the accessible name.
    QString spokenText() const;
    // True when an eliding text does not fit `width`.
    bool isElided(int width) const;
    void paint(QPainter& painter, const QRect& rect, bool dark, Qt::LayoutDirection direction) const;

    bool operator==(const PillFace& other) const = default;

private:
    int partWidth(const PillPart& part) const;
    int gapBefore(const PillPart& part) const { return part.gapBefore >= 0 ? part.gapBefore : spacing; }
    int elidingRoom(int width) const;
    bool leftOut(const PillPart& part) const { return collapsed && part.elides; }
    QSize hintOf(bool withCollapsed) const;
};

class Pill : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Pill)

public:
    explicit Pill(QWidget* parent = nullptr);

    const PillFace& face() const { return face_; }
    // Repaints when something changed, and asks for a new layout only when the size did.
    void setFace(PillFace face);
    // The text of one part; the same repaint rule.
    void setPartText(std::size_t index, const QString& text);
    void setPartTone(std::size_t index, Tone tone);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool isElided() const { return face_.isElided(width()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PillFace face_;
};

class PillButton : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PillButton)

public:
    explicit PillButton(QWidget* parent = nullptr);

    const PillFace& face() const { return face_; }
    void setFace(PillFace face);
    // Leaves the eliding text out of a collapsible face, or shows it again.
    void setCollapsed(bool collapsed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool isElided() const { return face_.isElided(width()); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PillFace face_;
    bool focusByKey_ = false;
};

} // namespace ov::live
