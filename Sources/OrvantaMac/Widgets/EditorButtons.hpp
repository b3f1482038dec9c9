#pragma once

// Buttons and tags the show editor's cards share.
//
// TwoStepButton: an action that asks in place before it acts. At rest it is a bordered button with its
// label (and an optional symbol); armed, the same button turns prominent, filled with its confirmation tint,
// and reads the confirmation question. The owner decides when it is armed (one pending question per kind of
// action, moved by a first click elsewhere): a click reports which of the two the operator saw. A click on
// the question counts only when it comes more than a moment after the button was armed (TwoStepGuard): the
// second click of a double click on the plain label never confirms.
//
// CapsuleTag: a short painted label on a capsule washed with its tone ("Active now").

#include "OVDesign/Theme.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QWidget>

namespace ov::editor {

class TwoStepButton final : public live::LiveButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TwoStepButton)

public:
    // `clock` times the confirmation (milliseconds, monotonic); tests give their own.
    TwoStepButton(const QString& label, const QString& question, Token questionTint,
                  QWidget* parent = nullptr, live::TwoStepGuard::Clock clock = {});

    bool isArmed() const { return armed_; }
    // Shows the question (armed, from now on) or the plain label; nothing changes when it already shows it.
    void setArmed(bool armed);
    // While armed, the question counts from now: its owner moved it (rows went or moved), so what is under
    // the pointer is not what the operator clicked a moment ago.
    void rearm();

    QString restingLabel() const { return restingLabel_; }
    QString question() const { return question_; }
    // The symbol shown beside the plain label; the question stands alone.
    void setRestingSymbol(const QString& name);
    // Keeps the button as wide as the longer of its label and its question in both states, so that arming
    // it moves nothing beside it.
    void sizeToLongerLabel();

Q_SIGNALS:
    // Clicked while showing the plain label.
    void firstClicked();
    // Clicked while showing the question, more than a moment after it was armed.
    void confirmed();

private:
    void clickedOnce();

    live::TwoStepGuard guard_;
    QString restingLabel_;
    QString question_;
    QString restingSymbol_;
    Token questionTint_;
    bool armed_ = false;
};

class CapsuleTag final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CapsuleTag)

public:
    // `text` is plain text, drawn in 12 semibold in `tone` on the tone at 15 %.
    CapsuleTag(const QString& text, Token tone, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    Token tone() const { return tone_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int insetX = 6;
    static constexpr int insetY = 2;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Token tone_;
};

} // namespace ov::editor
