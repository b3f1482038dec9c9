#pragma once

// Watches JACK process callbacks from the inside: this program defines jack_set_process_callback itself,
// so every callback registered in it runs through a wrapper that marks its thread for exactly the length
// of the call, and it defines the pthread lock and wait functions, which count the calls made from inside
// a callback before they forward to the C library. Allocations inside a callback are counted through the
// allocation guard's hook. Each registration gets a slot, named after its client.
#include <cstdint>
#include <string>

namespace ov::testing {

struct CallbackCounts {
    std::uint64_t cycles = 0;
    std::uint64_t locks = 0;       // mutex, rwlock, spin, semaphore and condition waits
    std::uint64_t allocations = 0; // allocation and free events
};

// Hooks the allocation guard's logger; call before ac_rtguard_install().
void installCallbackProbe();
// The counts of the newest callback registered by a client whose name starts with `clientPrefix`.
CallbackCounts callbackCounts(const std::string& clientPrefix);

} // namespace ov::testing
