#include "OrvantaMac/Widgets/QuestionHold.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace ov::live {

namespace {

QuestionHold::Clock& clockSource() {
    static QuestionHold::Clock source;
    return source;
}

std::int64_t monotonicMs() {
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

} // namespace

QuestionHold::QuestionHold(QWidget& question, std::function<void(bool)> makeAnswerable, Clock clock)
    : QObject(&question), question_(question), makeAnswerable_(std::move(makeAnswerable)),
      clock_(std::move(clock)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &QuestionHold::check);
    question_.installEventFilter(this);
    setAnswerable(false);
}

void QuestionHold::setClockSource(Clock clock) {
    clockSource() = std::move(clock);
}

std::int64_t QuestionHold::now() const {
    if (clock_) return clock_();
    if (const Clock& source = clockSource()) return source();
    return monotonicMs();
}

void QuestionHold::hold() {
    holding_ = true;
    since_ = now();
    setAnswerable(false);
    timer_.start(static_cast<int>(answerDelayMs));
}

void QuestionHold::stop() {
    holding_ = false;
    timer_.stop();
    setAnswerable(false);
}

void QuestionHold::check() {
    look();
    Q_EMIT looked();
}

void QuestionHold::look() {
    // A question whose window is not on screen waits for it: its showing starts the first second.
    if (!holding_ || !question_.isVisible()) return;
    const std::int64_t held = now() - since_;
    if (held >= answerDelayMs) {
        setAnswerable(true);
        return;
    }
    timer_.start(static_cast<int>(std::clamp<std::int64_t>(answerDelayMs - held, 1, answerDelayMs)));
}

void QuestionHold::setAnswerable(bool answerable) {
    answerable_ = answerable;
    if (makeAnswerable_) makeAnswerable_(answerable);
}

bool QuestionHold::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &question_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WindowActivate:
        // On screen, or in front, only now: what was meant for another window or for what was under the
        // question may still be on its way.
        if (holding_) hold();
        break;
    case QEvent::Close:
        // The frame's close button is an answer too (a question's window closes as its cancel); the
        // program's own close is not held.
        if (event->spontaneous() && question_.isWindow() && !answerable_) {
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

QuestionHold* QuestionHold::holdButtons(QMessageBox& box, Clock clock) {
    const QPointer<QMessageBox> guard(&box);
    auto* hold = new QuestionHold(
        box,
        [guard](bool answerable) {
            if (!guard) return;
            for (QAbstractButton* button : guard->buttons())
                button->setEnabled(answerable);
            if (!answerable) return;
            // Inactive, the buttons could not take the focus the box gives its default button on opening:
            // it goes there now.
            auto* focus = qobject_cast<QAbstractButton*>(guard->focusWidget());
            if (focus && guard->buttons().contains(focus)) return;
            QPushButton* chosen = guard->defaultButton();
            for (QAbstractButton* button : guard->buttons())
                if (auto* push = qobject_cast<QPushButton*>(button); !chosen && push && push->isDefault())
                    chosen = push;
            if (chosen) chosen->setFocus(Qt::OtherFocusReason);
        },
        std::move(clock));
    hold->hold();
    return hold;
}

} // namespace ov::live
