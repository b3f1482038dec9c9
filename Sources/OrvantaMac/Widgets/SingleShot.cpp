#include "OrvantaMac/Widgets/SingleShot.hpp"

namespace ov::editor {

SingleShot::SingleShot(int intervalMs, Qt::TimerType type, QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(type);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &SingleShot::timeout);
}

void SingleShot::start() {
    if (manual_)
        due_ = now_ + timer_.interval();
    else
        timer_.start();
}

void SingleShot::stop() {
    due_.reset();
    timer_.stop();
}

void SingleShot::useManualTime() {
    if (manual_) return;
    manual_ = true;
    if (!timer_.isActive()) return;
    due_ = now_ + timer_.remainingTime();
    timer_.stop();
}

void SingleShot::advance(int ms) {
    const std::int64_t until = now_ + ms;
    // Each interval ends where it ends: one its timeout starts again counts from there, as on a real timer.
    while (due_ && *due_ <= until) {
        now_ = *due_;
        due_.reset();
        emit timeout();
        if (due_ && *due_ == now_) break; // an interval of nothing runs once per move
    }
    now_ = until;
}

} // namespace ov::editor
