#pragma once

// Boot options for a model under test.

#include "OrvantaMac/Model/BootOptions.hpp"

#include <filesystem>

namespace ov::test {

// The data directory under `home`, free ports, no noise suppression and no advertising; console outputs,
// transcription and the computer's own station link stay off unless a test turns them on (the station's
// join would change device lists and status messages at a moment of its own). The crew devices of the tests
// send no heartbeats: the engine waits two minutes for one, so that a loaded machine, on which a test may
// take longer than a device's usual silence, does not time them out in the middle of it.
inline BootOptions quietBootOptions(const std::filesystem::path& home) {
    BootOptions o;
    o.dataDirectory = home / "com.tessavane.orvanta2";
    o.controlPort = 0;
    o.mediaPort = 0;
    o.noiseSuppression = false;
    o.advertise = false;
    o.loopbackOnly = true;
    o.consoles = false;
    o.transcription = false;
    o.station = false;
    o.engineTiming = EngineTiming{};
    o.engineTiming->heartbeatTimeoutMs = 120000;
    return o;
}

} // namespace ov::test
