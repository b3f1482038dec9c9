#pragma once

// A single-shot timer of a view whose time a test can take over. It runs on a QTimer of the given type;
// after useManualTime() that timer is left alone and the time moves only by advance(), so a debounce or a
// highlight ends exactly when the test says, however slow the machine.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <optional>

namespace ov::editor {

class SingleShot final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleShot)

public:
    SingleShot(int intervalMs, Qt::TimerType type, QObject* parent);

    int interval() const { return timer_.interval(); }
    Qt::TimerType timerType() const { return timer_.timerType(); }
    bool isActive() const { return manual_ ? due_.has_value() : timer_.isActive(); }
    // Runs the whole interval from now, also when it runs already.
    void start();
    void stop();

    // Tests: the time moves only by advance() from now on; a running interval keeps what it had left.
    void useManualTime();
    // Moves the time on by `ms`; `timeout` comes for every interval that ends within it, one started again
    // from a timeout included.
    void advance(int ms);

signals:
    void timeout();

private:
    QTimer timer_;
    bool manual_ = false;
    std::int64_t now_ = 0;
    std::optional<std::int64_t> due_;
};

} // namespace ov::editor
