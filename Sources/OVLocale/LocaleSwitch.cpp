#include "OVLocale/LocaleSwitch.hpp"

#include "OVLocale/L10n.hpp"

#include <algorithm>

namespace ov {

LocaleSwitch& LocaleSwitch::shared() {
    // Never destroyed: listeners and lookups may run during static destruction.
    static LocaleSwitch* const instance = new LocaleSwitch();
    return *instance;
}

AppLocale LocaleSwitch::current() const {
    return L10n::current();
}

bool LocaleSwitch::isRTL() const {
    return L10n::current().isRTL();
}

void LocaleSwitch::setCurrent(AppLocale locale) {
    std::int64_t generation = 0;
    std::vector<std::shared_ptr<Entry>> toCall;
    {
        // Serialises switches so that each effective change counts exactly once.
        std::lock_guard lock(mutex_);
        if (L10n::current() == locale) return;
        L10n::setCurrent(locale);
        generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
        toCall = listeners_;
    }
    // Outside the lock: a listener may switch again, add or remove listeners.
    for (const auto& entry : toCall)
        if (!entry->removed.load(std::memory_order_acquire)) entry->listener(generation);
}

LocaleSwitch::ListenerToken LocaleSwitch::addListener(Listener listener) {
    auto entry = std::make_shared<Entry>();
    std::lock_guard lock(mutex_);
    entry->token = nextToken_++;
    entry->listener = std::move(listener);
    listeners_.push_back(entry);
    return entry->token;
}

void LocaleSwitch::removeListener(ListenerToken token) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [token](const auto& entry) { return entry->token == token; });
    if (it == listeners_.end()) return;
    (*it)->removed.store(true, std::memory_order_release);
    listeners_.erase(it);
}

} // namespace ov
