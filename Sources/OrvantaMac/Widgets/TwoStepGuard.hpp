#pragma once

// A control that acts only on its second click: the first arms it, and the second acts when it comes more
// than 0.35 s after the first (a double click is not a confirmation). Used by the silence button and the
// pairing code's rotation. The time source is monotonic and can be replaced in tests.

#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace ov::live {

class TwoStepGuard {
public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    static constexpr std::int64_t confirmAfterMs = 350;

    explicit TwoStepGuard(Clock clock = {}) : clock_(std::move(clock)) {
        if (!clock_) {
            timer_.start();
            clock_ = [this] { return timer_.elapsed(); };
        }
    }
    TwoStepGuard(const TwoStepGuard&) = delete;
    TwoStepGuard& operator=(const TwoStepGuard&) = delete;

    bool armed() const noexcept { return armedAt_.has_value(); }
    void arm() { armedAt_ = clock_(); }
    void disarm() noexcept { armedAt_.reset(); }

    // True when armed more than `confirmAfterMs` ago; the guard is then disarmed. Otherwise nothing
    // changes (an early second click is ignored and the guard stays armed from its first click).
    bool confirm() {
        if (!armedAt_ || clock_() - *armedAt_ <= confirmAfterMs) return false;
        armedAt_.reset();
        return true;
    }

private:
    Clock clock_;
    QElapsedTimer timer_;
    std::optional<std::int64_t> armedAt_;
};

} // namespace ov::live
