#pragma once

// The show engine's timeouts and limits, given once at construction. Tests shorten them; the application
// passes the defaults.

#include <cstdint>

namespace ov {

struct EngineTiming {
    std::int64_t sweepIntervalMs = 1000;      // between the end of one sweep and the start of the next
    std::int64_t heartbeatTimeoutMs = 12000;  // longest silence of a device, manager or pre-join link
    std::int64_t maxPttDurationMs = 120000;   // longest talk session
    std::int64_t lobbyTimeoutSec = 180;       // longest wait in the lobby
    std::int64_t handoverAskTimeoutSec = 20;  // how long a hand-over ask waits for the holder
    std::int64_t handoverGrantWindowSec = 30; // how long an approved hand-over is held for the asker
    std::int64_t pairingFailureLimit = 8;     // failures from one address before it is blocked
    std::int64_t pairingBlockSec = 300;       // how long a blocked address stays blocked
    // Connections from one address still awaiting hello or join at once; a further one is closed at once.
    // Idle pre-join connections time out after heartbeatTimeoutMs like joined devices.
    std::int64_t maxPreJoinPerAddress = 16;
    // Such connections from all addresses at once. Beyond it a newcomer from an address with fewer takes the
    // place of the longest-silent one of the address with the most; otherwise it is closed at once.
    std::int64_t maxPreJoinTotal = 2048;
    // The pairing code is checked for addresses that have not paired here at most pairingCheckBurst times at
    // once and then once more per pairingCheckIntervalMs (30 a minute), however many addresses ask. A check
    // that gave the right code is given back. A join beyond the bound waits for its turn at most
    // pairingCheckWaitMs, then it is answered "try again".
    std::int64_t pairingCheckBurst = 8;
    std::int64_t pairingCheckIntervalMs = 2000;
    std::int64_t pairingCheckWaitMs = 6000;
    // Presence changes within this long of the last presence broadcast go out together, as the newest map,
    // once it has passed (0: each at once).
    std::int64_t presenceIntervalMs = 50;
    // A presence broadcast also waits as long as the last one's bytes to all its recipients take at this
    // rate, a second at most (0: no such wait): a map of a thousand roles to a thousand devices (18 MB)
    // leaves the network and the devices room, going out about twice a second, while 256 devices keep the
    // interval above.
    std::int64_t presenceBytesPerSecond = 32'000'000;

    bool operator==(const EngineTiming&) const = default;
};

} // namespace ov
