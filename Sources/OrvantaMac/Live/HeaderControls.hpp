#pragma once

// Three small controls of the live page:
// - SilenceArmedButton switches the show's silence mode. Turning it on ends every talk in the show, so it
//   takes two clicks: the first arms the button for 8 s, the second (more than 0.35 s later) asks the server.
//   Turning it off takes one click, but not the second click of a double click whose first one switched it
//   on. Any change of the mode, from wherever, disarms the button.
// - ThemeToggle is the day/night switch: it names the scheme a click switches to and runs its action.
// - StationQuickButton sends one quick message of the station's production role and shows a short tick.
//
// Their state lives only while they exist: a control built again starts unarmed and without a tick.

#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/LiveButton.hpp"
#include "OrvantaMac/Widgets/Pill.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QTimer>

#include <functional>

class QVariantAnimation;

namespace ov::live {

class SilenceArmedButton final : public LiveButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SilenceArmedButton)

public:
    static constexpr int disarmAfterMs = 8000;

    // `clock` replaces the monotonic clock of the confirmation guard (tests).
    explicit SilenceArmedButton(AppModel& model, QWidget* parent = nullptr, TwoStepGuard::Clock clock = {});

    bool armed() const { return guard_.armed(); }
    // Stops the automatic disarming and leaves the button unarmed.
    void disarm();

    // The single-shot timer that disarms an armed button; running only while armed.
    QTimer* disarmTimer() { return &disarmTimer_; }

    // The width the button asks for in the widest of its three states (idle, armed, silence on): a row
    // planned on it does not change what it shows when the button arms.
    int widestWidth() const;

private:
    void clickedOnce();
    void refresh();

    AppModel& model_;
    // Armed while the button is.
    TwoStepGuard guard_;
    // Counts from the last click that asked the server: one too soon after it is the rest of that click.
    TwoStepGuard sent_;
    QTimer disarmTimer_;
};

class ThemeToggle final : public PillButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeToggle)

public:
    ThemeToggle(bool dark, std::function<void()> action, QWidget* parent = nullptr);

    bool dark() const { return dark_; }
    void setDark(bool dark);
    bool hovering() const { return hovering_; }

protected:
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);
    void refresh();

    bool dark_;
    std::function<void()> action_;
    bool hovering_ = false;
    // 0 at rest, 1 fully hovered; eased over 0.14 s.
    qreal hover_ = 0.0;
    QVariantAnimation* fade_;
};

class StationQuickButton final : public PillButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StationQuickButton)

public:
    static constexpr int tickMs = 900;
    // However long its label, the button never gets narrower than this (it shortens the label instead).
    static constexpr int minimumWidth = 44;

    StationQuickButton(AppModel& model, PttButton button, QWidget* parent = nullptr);

    const PttButton& button() const { return button_; }
    bool sent() const { return sent_; }
    // The running tick timers, one per click not yet cleared (each deletes itself when it fires).
    QList<QTimer*> tickTimers() const;

private:
    void send();
    void refresh();

    AppModel& model_;
    PttButton button_;
    bool sent_ = false;
};

} // namespace ov::live
