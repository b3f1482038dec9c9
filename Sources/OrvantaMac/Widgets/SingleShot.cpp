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
    now_ += ms;
    if (!due_ || *due_ > now_) return;
    due_.reset();
    emit timeout();
}

} // namespace ov::editor
