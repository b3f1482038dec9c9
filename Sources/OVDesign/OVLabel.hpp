#pragma once

// The one label of the station's views. Its text is always plain text, whatever it looks like, so names and
// messages from devices, files and the server are never read as markup. On one line it is elided to the
// width it gets, with the whole text as its tool tip; with word wrap it breaks into lines instead. Its colour
// is a token, so it follows the window's scheme. Leading alignment mirrors in a right-to-left window.

#include "OVDesign/Theme.hpp"

#include <QLabel>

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

    // With word wrap the whole text is shown on as many lines as it needs, never elided.
    void setWordWrap(bool on);

    // Qt::ElideNone lets a one-line text be clipped; ignored with word wrap. Default Qt::ElideRight.
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return elideMode_; }

    // Leading, trailing or centred, mirrored with the widget's layout direction (not guessed from the
    // text, as a plain QLabel does): a Latin name in a Hebrew page is aligned like the Hebrew around it.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return logicalAlignment_; }

    // True when the text shown is shorter than the text (it was elided to fit).
    bool isElided() const { return QLabel::text() != text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    using QLabel::setTextFormat; // always plain text

    void init();
    void showFitted();
    void applyTone();
    void applyAlignment();

    QString text_;
    Token tone_ = Token::text;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    int textWidth_ = 0;
    bool tipIsOurs_ = false;
    Qt::Alignment logicalAlignment_ = Qt::AlignLeading | Qt::AlignVCenter;
};

} // namespace ov
