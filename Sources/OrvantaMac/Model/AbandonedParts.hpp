#pragma once

// Parts a stop could not end in time, kept for the rest of the process. When the engine's strand or a
// worker is stuck, destroying what it uses would join the stuck threads and hang the quit: the stop hands
// those parts here instead, reports that it did not complete, and the process exits without running their
// destructors. The parts stay reachable (never reported as leaked) and are never released.

#include <memory>
#include <thread>

namespace ov::AbandonedParts {

// Keeps `part` alive until the process ends. Any thread.
void keep(std::shared_ptr<void> part);
// Keeps a thread that is still running, neither joined nor detached, until the process ends. Any thread.
void keepThread(std::thread thread);

} // namespace ov::AbandonedParts
