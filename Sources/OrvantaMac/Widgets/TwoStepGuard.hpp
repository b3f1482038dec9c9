#pragma once

// The one rule for clicks that must not act twice in a double click, whatever the control:
// - a two-step control (the silence button, the pairing code's rotation, the setlist resets, every "are you
//   sure?" button) arms on its first click and acts on a later click only when it comes more than 0.35 s
//   after the arming one: the second click of a double click is never a confirmation;
// - a control that acts at once (GO) takes a click within 0.35 s of the one it acted on for the same press.
// The time source is monotonic and can be replaced in tests.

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

    explicit TwoStepGuard(Clock clock = {}) { setClock(std::move(clock)); }
    TwoStepGuard(const TwoStepGuard&) = delete;
    TwoStepGuard& operator=(const TwoStepGuard&) = delete;

    // Reads `clock` from now on; an empty one is the monotonic clock. An armed guard stays armed from the
    // time the old clock gave.
    void setClock(Clock clock) {
        clock_ = std::move(clock);
        if (!clock_) {
            if (!timer_.isValid()) timer_.start();
            clock_ = [this] { return timer_.elapsed(); };
        }
    }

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

    // For a control that acts on every click: true when this click acts (none acted yet, or the last that
    // did came more than `confirmAfterMs` ago), and the guard then counts from now; false for a click that
    // follows the acting one too closely (the second of a double click), which changes nothing.
    bool acceptPress() {
        if (armed() && !confirm()) return false;
        arm();
        return true;
    }

private:
    Clock clock_;
    QElapsedTimer timer_;
    std::optional<std::int64_t> armedAt_;
};

} // namespace ov::live
