#pragma once

// The language switch the interface follows while it runs. Views rebuild when `generation` changes and
// then look their texts up again and read `isRTL` again; plain writes of L10n::current reach nobody.

#include "OVLocale/AppLocale.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ov {

class LocaleSwitch {
public:
    // Called after every effective switch with the new generation, on the thread that switched.
    using Listener = std::function<void(std::int64_t generation)>;
    using ListenerToken = std::uint64_t;

    // Created on first use and never released.
    static LocaleSwitch& shared();

    LocaleSwitch(const LocaleSwitch&) = delete;
    LocaleSwitch& operator=(const LocaleSwitch&) = delete;

    // Switches since the shared switch was created: one more on every effective change, never fewer.
    std::int64_t generation() const { return generation_.load(std::memory_order_acquire); }

    // L10n::current.
    AppLocale current() const;
    // Does nothing when `locale` is already current; otherwise writes it to L10n::current, raises the
    // generation by one and then calls the listeners, outside any lock.
    void setCurrent(AppLocale locale);
    bool isRTL() const;

    ListenerToken addListener(Listener listener);
    // After this returns the listener is not called again from this thread. A notification already
    // running on another thread may still reach it once.
    void removeListener(ListenerToken token);

private:
    LocaleSwitch() = default;

    struct Entry {
        ListenerToken token;
        Listener listener;
        std::atomic<bool> removed{false};
    };

    mutable std::mutex mutex_;
    std::atomic<std::int64_t> generation_{0};
    std::vector<std::shared_ptr<Entry>> listeners_;
    ListenerToken nextToken_ = 1;
};

} // namespace ov
