#pragma once

// The one label of the station's views. Its text is always plain text, whatever it looks like, so names and
// messages from devices, files and the server are never read as markup. On one line it is elided to the
// width it gets, with the whole text as its tool tip, and line breaks in the text are drawn as spaces; with
// word wrap it breaks into lines instead, and with a maximum number of lines (a transcript, a long body) it
// wraps up to that many and elides the last one. Its colour is a token, so it follows the window's scheme.
// Leading alignment mirrors in a right-to-left window.

#include "OVDesign/Theme.hpp"

#include <QLabel>

#include <optional>

namespace ov {

class OVLabel : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OVLabel)

public:
    explicit OVLabel(QWidget* parent = nullptr);
    explicit OVLabel(const QString& text, QWidget* parent = nullptr);
    OVLabel(const QString& text, const QFont& font, Token tone, QWidget* parent = nullptr);

    // The whole text, as given (bounded to what a window can show).
    QString text() const { return text_; }
    void setText(const QString& text);

    Token tone() const { return tone_; }
    void setTone(Token tone);

    // With word wrap the whole text is shown on as many lines as it needs, never elided. Turning it off
    // also ends a maximum number of lines.
    void setWordWrap(bool on);

    // Wraps the text into at most `lines` lines, the last one elided (at its end) when the text needs more,
    // with the whole text as the tool tip. 0 ends the limit (word wrap stays on).
    void setMaximumLines(int lines);
    int maximumLines() const { return maxLines_; }

    // A tool tip of the caller's, shown as plain text while the whole text is shown; while the text is
    // elided the tool tip is the whole text instead. An empty text removes it.
    void setToolTipText(const QString& tip);
    QString toolTipText() const { return callerTip_; }

    // Qt::ElideNone lets a one-line text be clipped; ignored with word wrap. Default Qt::ElideRight.
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return elideMode_; }

    // Leading, trailing or centred, mirrored with the widget's layout direction (not guessed from the
    // text, as a plain QLabel does): a Latin name in a Hebrew page is aligned like the Hebrew around it.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return logicalAlignment_; }

    // True when the text shown is shorter than the text (it was elided to fit).
    bool isElided() const { return elided_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    using QLabel::setTextFormat; // always plain text

    void init();
    void showFitted();
    void applyTone();
    void applyAlignment();
    void applyToolTip();
    // The lines `text_` takes at `width`, without their line breaks, and whether more were needed than the
    // maximum (the last one then holds the rest of the text, unelided).
    QStringList wrappedLines(int width, bool* cut) const;
    // The height for a width, computed anew: heightForWidth() answers from the last one while nothing it
    // depends on has changed.
    int measureHeight(int width) const;
    void forgetHeight() { heightCache_.reset(); }

    QString text_;
    QString oneLine_; // text_ with its line breaks as spaces
    QString callerTip_;
    Token tone_ = Token::text;
    int maxLines_ = 0;
    bool elided_ = false;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    int textWidth_ = 0;
    bool tipIsOurs_ = false;
    Qt::Alignment logicalAlignment_ = Qt::AlignLeading | Qt::AlignVCenter;
    // The last height asked for, with what it was measured at. A layout asks the same width many times a
    // pass, and wrapping a long text is the costly part; a change of text or font forgets it, and any other
    // input it depends on is part of the key.
    struct HeightForWidth {
        int width = 0;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int maxLines = 0;
        bool wordWrap = false;
        int height = 0;
    };
    mutable std::optional<HeightForWidth> heightCache_;
};

// A label that wraps onto as many lines as its text needs, in `font` and `tone`: by default a hint, the
// muted caption under a control. Notices and messages take their own font and tone.
OVLabel* hintLabel(const QString& text, QWidget* parent, const QFont& font = OV::caption(),
                   Token tone = Token::muted);

} // namespace ov
