#pragma once

// The live page's card for the show-wide countdown timer. Idle, it offers a title, minute and second
// steppers and a start button; while the model has a timer end it shows the cancel button with the time
// left, redrawn once a second. The face follows only the model's timer end, which changes when the
// server's timer message comes back, never on the press itself. The start or cancel button stands at the
// trailing edge beside the steppers, or under them when the card is too narrow for both on one line. The
// keyboard's focus on the one goes to the other when the face changes.
//
// The running button is measured on a template of the widest time it can show, so its once-a-second label
// repaints it alone: the card and the page are not laid out again.
//
// The cancel button comes where the start button was as soon as the server's timer message is back, often
// within a double click, and the start button likewise after a cancel: a press of either that follows the
// last one that went out within a moment (TwoStepGuard's) is the rest of that press and sends nothing, so a
// double click never starts the countdown for every device and cancels it again.

#include "OVDesign/OVCard.hpp"
#include "OrvantaMac/Model/AppModel.hpp"
#include "OrvantaMac/Widgets/TwoStepGuard.hpp"

#include <QTimer>

#include <functional>

class QLineEdit;

namespace ov::live {

class LiveButton;
class LiveStepper;

class TimerCard : public OVCard {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TimerCard)

public:
    // `clock` tells the presses of start and cancel apart (milliseconds, monotonic); tests replace it.
    explicit TimerCard(AppModel& model, QWidget* parent = nullptr, TwoStepGuard::Clock clock = {});

    static constexpr int maxLabelLength = 200;

    QLineEdit* labelField() const { return label_; }
    LiveStepper* minutesStepper() const { return minutes_; }
    LiveStepper* secondsStepper() const { return seconds_; }
    LiveButton* startButton() const { return start_; }
    // The cancel button, while a timer runs; null otherwise.
    LiveButton* cancelButton() const { return cancel_; }

    // The cancel label for `remaining` seconds.
    static QString cancelText(std::int64_t remaining);

    // One tick of the running face, as its timer runs it.
    void tick();

private:
    void start();
    void cancel();
    void timerChanged();
    void refreshStart();

    AppModel& model_;
    // Counts from the last press that started or cancelled a timer.
    TwoStepGuard sent_;
    QLineEdit* label_;
    LiveStepper* minutes_;
    LiveStepper* seconds_;
    LiveButton* start_;
    LiveButton* cancel_ = nullptr;
    QTimer ticker_;
};

} // namespace ov::live
