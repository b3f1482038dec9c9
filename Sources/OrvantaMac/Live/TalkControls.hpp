#pragma once

// The painted controls of the talk bar: the capsule chips that choose whom the station talks to, and the
// hold-to-talk button.
//
// A chip is a checkable button whose checked state is whether it is on, so that a screen reader says whom
// the station talks to. A click or a screen reader's toggle (which sends no click) flips it and sends
// `toggled`; the bar then writes the targets and sets every chip again from them, without a signal.

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

namespace ov {

class TalkChip final : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind {
        everyone, // accent when on
        group,    // accent at 0.8 when on, an accent border always
        role,     // the role's colour when on, a line border when off
    };

    TalkChip(Kind kind, const QString& label, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(TalkChip)

    Kind kind() const { return kind_; }
    QString label() const { return label_; }
    // The role's colour, used while a role chip is on.
    void setRoleColor(const QColor& color);
    bool isOn() const { return isChecked(); }
    // Sets the checked state without a signal; repaints only when it changed.
    void setOn(bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A chip never gets narrower than this, however long its label (it elides instead).
    static constexpr int minimumWidth = 44;
    static constexpr int paddingX = 10;
    static constexpr int paddingY = 5;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QString label_;
    QColor roleColor_;
};

// Hold to talk: `holdStarted` when the pointer goes down on it, `holdEnded` when that press ends, by a
// release anywhere or by anything that takes the press away unreported (the button is hidden or disabled,
// its window loses activation, the pointer grab is lost). Every end re-arms the button for the next press.
class TalkButton final : public QWidget {
    Q_OBJECT

public:
    explicit TalkButton(QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(TalkButton)

    void setTalking(bool talking);
    bool talking() const { return talking_; }
    void setLabel(const QString& label);
    QString label() const { return label_; }
    bool pressing() const { return pressing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int height = 56;

Q_SIGNALS:
    void holdStarted();
    void holdEnded();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void endPress();

    QString label_;
    bool talking_ = false;
    bool pressing_ = false;
};

} // namespace ov
