#pragma once

#include <cstdio>
#include <cstdlib>

namespace ov {

// A caller broke a wrapper's size contract: a programming error, so stop here rather than write past a
// buffer.
[[noreturn]] inline void preconditionFailure(const char* what) {
    std::fprintf(stderr, "OVAudioCore precondition failed: %s\n", what);
    std::abort();
}

inline void precondition(bool condition, const char* what) {
    if (!condition) preconditionFailure(what);
}

} // namespace ov
