#pragma once

// The buttons of the live cards, painted in three looks:
// - bordered: a 15 % wash of the tint with a tinted border and a tinted label, or without a tint the raised
//   surface, a hairline border and the text colour;
// - prominent: filled with the tint (the strong accent without one), white label;
// - borderless: the label alone, in the tint (the accent without one).
// The label is plain text, bounded and elided to the width the button gets; an optional painted symbol goes
// on its leading side in the label's colour. The accessible name is the label. A focus ring shows only
// while the keyboard brought the focus (see focusFromKeyboard).
//
// A button whose label changes every second (a countdown) takes a size template: its size hint is measured
// on the template, so setting a new label repaints it and asks its layout for nothing.
//
// While the work it started is under way a button can wait: a turning spinner in the label's colour takes
// the place of its symbol and label, the button keeps its size (measured on the label as before) and its
// accessible name, and it is drawn at full strength, busy rather than unavailable. Whether it takes clicks
// meanwhile is the caller's (setEnabled).

#include "OVDesign/Theme.hpp"

#include <QPushButton>

#include <optional>

namespace ov::live {

class Spinner;

class LiveButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveButton)

public:
    enum class Look { bordered, prominent, borderless };

    LiveButton(const QString& label, Look look, std::optional<Token> tint = {}, QWidget* parent = nullptr);

    QString label() const { return label_; }
    void setLabel(const QString& label);

    Look look() const { return look_; }
    void setLook(Look look);
    std::optional<Token> tint() const { return tint_; }
    void setTint(std::optional<Token> tint);

    QString symbol() const { return symbol_; }
    void setSymbol(const QString& name);

    // Measures the size hint on `sample` instead of the label; an empty sample measures the label again.
    void setSizeTemplate(const QString& sample);
    // Measures the size hint on the widest of `samples` (the labels the button takes in turn), so that it
    // keeps one size whichever it shows; an empty list measures the label again.
    void setSizeTemplates(const QStringList& samples);

    // The shortest form the label may be elided to: the minimum width keeps it whole (and so the layout
    // gives the button at least that). Empty: the label may shrink to its first letter.
    void setShortestLabel(const QString& shortest);

    // A name for screen readers that stays while the label changes (a countdown); empty: the label is
    // the name.
    void setSpokenName(const QString& name);

    // Puts the label at the leading edge, without the padding before it, so that a borderless button lines
    // its label up with the text above it.
    void setFlushLeading(bool on);
    bool isFlushLeading() const { return flushLeading_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Shows the spinner instead of symbol and label, or the label again.
    void setWaiting(bool waiting);
    bool isWaiting() const { return waiting_; }
    // The spinner's size (Spinner::smallSize unless given); it stays within the button's height.
    void setSpinnerSize(int size);
    // The spinner while waiting; null before the button first waited.
    Spinner* spinner() const { return spinner_; }

    // True when the label does not fit the button's present width and is drawn shortened.
    bool isElided() const;
    // The label as drawn at the present width.
    QString shownLabel() const;

    // The label's colour in a scheme.
    QColor labelColor(bool dark) const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSpinner();
    QSize hintFor(const QString& text) const;
    int labelRoom() const;
    int paddingX() const;

    QString label_;
    QString symbol_;
    QStringList templates_;
    QString shortest_;
    QString spoken_;
    Look look_;
    std::optional<Token> tint_;
    bool focusByKey_ = false;
    bool flushLeading_ = false;
    bool waiting_ = false;
    int spinnerSize_;
    Spinner* spinner_ = nullptr;
};

} // namespace ov::live
