#pragma once

// The events of one link, handled strictly one after another on the owner's thread. A handler may finish
// at once or later (after an awaited engine call, say): the next event is handed over only once the
// handler has called the `done` it was given, so a state change or a second greeting never slips in
// between the steps of an event still under way. Events that arrive meanwhile wait, in arrival order.
//
// Single-threaded: push() and `done` are called on the owner's thread only.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace ov {

template <class Event>
class StationEventQueue {
public:
    // `done` may be called inside the handler or on a later turn; calls after the first are ignored.
    using Handler = std::function<void(const Event& event, std::function<void()> done)>;

    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // Queues the event; handles it now when nothing is under way.
    void push(Event event) {
        waiting_.push_back(std::move(event));
        pump();
    }

    // Drops what waits and forgets the event under way: its `done` then does nothing, and the queue takes
    // new events at once.
    void clear() {
        waiting_.clear();
        busy_ = false;
        ++generation_;
    }

    // Waiting events plus the one under way.
    std::size_t pending() const noexcept { return waiting_.size() + (busy_ ? 1 : 0); }
    bool busy() const noexcept { return busy_; }

private:
    void pump() {
        // A handler that finishes inside its own call lands back here through `done`: the loop below,
        // not a nested call, takes the next event.
        if (busy_ || pumping_) return;
        pumping_ = true;
        while (!busy_ && !waiting_.empty() && handler_) {
            Event event = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            const auto finished = std::make_shared<bool>(false);
            const auto generation = generation_;
            handler_(event, [this, finished, generation] {
                if (*finished || generation != generation_) return;
                *finished = true;
                busy_ = false;
                pump();
            });
        }
        pumping_ = false;
    }

    Handler handler_;
    std::deque<Event> waiting_;
    bool busy_ = false;
    bool pumping_ = false;
    unsigned generation_ = 0;
};

} // namespace ov
