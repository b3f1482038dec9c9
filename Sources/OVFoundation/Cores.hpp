#pragma once

// How many processors the calling thread may run on: its affinity mask (taskset, a container's cpuset), not
// the machine's count, so that thread pools are not sized for cores they cannot use. Call it from a thread
// that has not been pinned on its own (the main thread, say).

namespace ov {

// At least 1.
unsigned usableCores() noexcept;

} // namespace ov
