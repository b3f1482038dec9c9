#pragma once

// Boot options for a model under test, and the check that its boot came.

#include "OrvantaMac/Model/BootOptions.hpp"

#include <filesystem>
#include <stdexcept>
#include <string>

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

// Ends the test when a step of a model's boot did not come: what the test does next reaches into what the
// boot makes (the engine, the console outputs, the joined show), and would take the whole test program
// down rather than fail this one test. GoogleTest reports the exception as this test's failure.
inline void requireBooted(bool came, const std::string& step) {
    if (!came) throw std::runtime_error("the model's boot did not come to its end: " + step);
}

} // namespace ov::test
