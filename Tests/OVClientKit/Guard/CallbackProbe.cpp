/*
 * Counts what JACK process callbacks do while they run. Registering a callback claims a slot and
 * gives JACK the wrapper with that slot as its argument; the wrapper points a thread-local at the
 * slot around the real call. The lock functions and the allocation hook add to whichever slot
 * their thread points at, and to none outside a callback. Readers find a slot by client name.
 * Slots are not given back, so a process has kSlots registrations in total.
 */
#include "OVClientKit/Guard/CallbackProbe.hpp"

#include "AudioDSP/ac_rtguard_hook.h"

#include <jack/jack.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace ov::testing {
namespace {

// The counters are atomic because callback threads add to them while test threads read. The other
// fields are filled in before JACK receives the slot.
struct Slot {
    char client[64] = {};
    JackProcessCallback callback = nullptr;
    void* arg = nullptr;
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> locks{0};
    std::atomic<std::uint64_t> allocations{0};
};

constexpr int kSlots = 64;
// A fixed array keeps slot addresses valid for as long as JACK holds them.
std::array<Slot, kSlots> slots;
// Counts attempts, not slots, so it can pass kSlots: the 65th registration gets index 64, is
// refused, and leaves 65 here.
std::atomic<int> slotsUsed{0};

// The slot whose callback this thread is inside, if any. Initial-exec TLS of the program: reading it
// neither allocates nor locks.
thread_local Slot* inside = nullptr;

// Runs inside the lock functions themselves, so it must take no lock: that would call back into
// them.
void noteLock() {
    if (Slot* slot = inside) slot->locks.fetch_add(1, std::memory_order_relaxed);
}

// Ignores the event's details and adds one per event, so a malloc and its free count as two.
void noteAllocation(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    if (Slot* slot = inside) slot->allocations.fetch_add(1, std::memory_order_relaxed);
}

// The mark is cleared before the cycle is counted, so cycles covers finished callbacks only. JACK
// gets the callback's own return code.
int wrapped(jack_nframes_t frames, void* arg) {
    auto* slot = static_cast<Slot*>(arg);
    inside = slot;
    const int rc = slot->callback(frames, slot->arg);
    inside = nullptr;
    slot->cycles.fetch_add(1, std::memory_order_relaxed);
    return rc;
}

// The C library's own entry point, looked up once (the first call may come before main).
template <class Fn>
Fn real(std::atomic<Fn>& cache, const char* name) {
    Fn fn = cache.load(std::memory_order_acquire);
    if (!fn) {
        // RTLD_NEXT searches past this program's own definition; finding that one instead would
        // make the wrapper call itself forever. Threads racing here merely repeat the lookup and
        // store the same pointer.
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        cache.store(fn, std::memory_order_release);
    }
    return fn;
}

} // namespace

void installCallbackProbe() {
    __atomic_store_n(&rtguard_malloc_logger, &noteAllocation, __ATOMIC_RELEASE);
}

CallbackCounts callbackCounts(const std::string& clientPrefix) {
    CallbackCounts counts;
    const int used = std::min(slotsUsed.load(), kSlots);
    // Goes backwards so that the newest of several matching registrations wins. The counters are
    // loaded one by one, not as a single snapshot, and stay zero when no name matches.
    for (int i = used - 1; i >= 0; --i) {
        const Slot& slot = slots[static_cast<std::size_t>(i)];
        if (std::strncmp(slot.client, clientPrefix.c_str(), clientPrefix.size()) != 0) continue;
        counts.cycles = slot.cycles.load();
        counts.locks = slot.locks.load();
        counts.allocations = slot.allocations.load();
        break;
    }
    return counts;
}

} // namespace ov::testing

using ov::testing::noteLock;
using ov::testing::real;

extern "C" {

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* arg) {
    using Fn = int (*)(jack_client_t*, JackProcessCallback, void*);
    // Constant-initialized, so no initialization guard runs on entry.
    static std::atomic<Fn> cache{nullptr};
    const int index = ov::testing::slotsUsed.fetch_add(1);
    if (index >= ov::testing::kSlots) return -1;
    auto& slot = ov::testing::slots[static_cast<std::size_t>(index)];
    // Copies at most 63 characters; the last byte of the zeroed array stays as the terminator.
    if (const char* name = jack_get_client_name(client))
        std::strncpy(slot.client, name, sizeof slot.client - 1);
    slot.callback = callback;
    slot.arg = arg;
    // The slot must be complete by now, since the wrapper reads callback and arg from it as soon
    // as JACK calls.
    return real(cache, "jack_set_process_callback")(client, &ov::testing::wrapped, &slot);
}

// The C library declares the lock functions noexcept and the waits, which are cancellation points, not.
#define OV_PROBE_LOCK(name, signature, call, ...)                                                            \
    int name signature __VA_ARGS__ {                                                                         \
        using Fn = int(*) signature;                                                                         \
        static std::atomic<Fn> cache{nullptr};                                                               \
        noteLock();                                                                                          \
        return real(cache, #name) call;                                                                      \
    }

// Counting comes before the result is known, so a trylock that fails or a wait that times out
// counts like one that succeeds.
OV_PROBE_LOCK(pthread_mutex_lock, (pthread_mutex_t * m), (m), noexcept)
OV_PROBE_LOCK(pthread_mutex_trylock, (pthread_mutex_t * m), (m), noexcept)
OV_PROBE_LOCK(pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t), noexcept)
OV_PROBE_LOCK(pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l), noexcept)
OV_PROBE_LOCK(pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l), noexcept)
OV_PROBE_LOCK(pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l), noexcept)
OV_PROBE_LOCK(pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l), noexcept)
OV_PROBE_LOCK(pthread_spin_lock, (pthread_spinlock_t * l), (l), noexcept)
OV_PROBE_LOCK(sem_wait, (sem_t * s), (s))
OV_PROBE_LOCK(sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))
OV_PROBE_LOCK(pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
OV_PROBE_LOCK(pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t),
              (c, m, t))

#undef OV_PROBE_LOCK
}
