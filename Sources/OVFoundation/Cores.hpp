#pragma once

// How many processors this process may run on: its affinity mask (taskset, a container's cpuset), not the
// machine's count, so that thread pools are not sized for cores they cannot use.

namespace ov {

// At least 1.
unsigned usableCores() noexcept;

} // namespace ov
