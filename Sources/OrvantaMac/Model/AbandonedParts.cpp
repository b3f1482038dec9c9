#include "OrvantaMac/Model/AbandonedParts.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace ov::AbandonedParts {

namespace {

struct Held {
    std::mutex lock;
    std::vector<std::shared_ptr<void>> parts;
    std::vector<std::thread> threads;
};

Held& held() {
    // Never destroyed: a joinable thread must not meet its destructor, and the parts' destructors are what
    // would hang.
    static Held* const instance = new Held;
    return *instance;
}

} // namespace

void keep(std::shared_ptr<void> part) {
    if (!part) return;
    Held& h = held();
    std::lock_guard guard(h.lock);
    h.parts.push_back(std::move(part));
}

void keepThread(std::thread thread) {
    if (!thread.joinable()) return;
    Held& h = held();
    std::lock_guard guard(h.lock);
    h.threads.push_back(std::move(thread));
}

} // namespace ov::AbandonedParts
