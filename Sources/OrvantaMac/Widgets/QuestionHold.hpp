#pragma once

// The one rule for a question that comes up by itself (a crew device's ask, a file handed over by another
// program, an outcome that arrives later): it comes up under whatever the operator was doing, so it takes no
// answer during its first second on screen. A Return meant for the announcement field, a click meant for a
// button, an Escape meant for another window answers nothing.
//
// The second counts from when the question comes on screen, again for each new question shown in the same
// place, and again whenever its window comes on screen or to the front: keys and clicks meant for another
// window may still be on their way. A question whose window is not on screen waits for it. Meanwhile its
// controls are inactive (greyed out, read as unavailable by a screen reader), and a question in a window of
// its own cannot be closed from the window system's frame.
//
// The time is read from a monotonic clock; tests replace it, for one question or for all of them. Main
// thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class QMessageBox;
class QWidget;

namespace ov::live {

class QuestionHold final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuestionHold)

public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    // How long a question is on screen before it takes an answer.
    static constexpr std::int64_t answerDelayMs = 1000;

    // Holds the questions shown in `question` (the hold becomes its child). `makeAnswerable` makes the
    // question's controls take answers or not; it is called with false now and whenever a first second
    // starts, and with true once one has passed on screen. `clock` times this question alone; empty: the
    // clock of every question (see setClockSource).
    QuestionHold(QWidget& question, std::function<void(bool)> makeAnswerable, Clock clock = {});

    // Whether the question shown takes answers now.
    bool answerable() const { return answerable_; }
    // A question is shown (a new one, in place of any before): its first second starts now.
    void hold();
    // No question is shown: nothing is answerable and nothing waits until the next hold().
    void stop();

    // The clock of every question held without one of its own, from its next reading on; empty: the
    // monotonic clock. For tests, which put the time of the first second in their hands.
    static void setClockSource(Clock clock);

    // Holds a message box the application raises by itself: every button of it is inactive during the
    // first second, and once it takes answers the keyboard focus is on its default button (unless the
    // operator put it on another). Call it after the buttons are added, before the box opens.
    static QuestionHold* holdButtons(QMessageBox& box, Clock clock = {});

Q_SIGNALS:
    // The hold's timer came due and it looked whether the question may take answers. A test that moves the
    // clock waits for this look, not for a time, to see what the hold made of the clock.
    void looked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::int64_t now() const;
    // Looks, and says so.
    void check();
    // Lets the question take answers once its first second has passed on screen, else looks again when
    // it should.
    void look();
    void setAnswerable(bool answerable);

    QWidget& question_;
    std::function<void(bool)> makeAnswerable_;
    Clock clock_;
    QTimer timer_;
    // A question is shown (between hold() and stop()).
    bool holding_ = false;
    bool answerable_ = false;
    // When the present first second began.
    std::int64_t since_ = 0;
};

} // namespace ov::live
