#pragma once

// Boot options for a model under test.

#include "OrvantaMac/Model/BootOptions.hpp"

#include <filesystem>

namespace ov::test {

// The data directory under `home`, free ports, no noise suppression and no advertising; console outputs,
// transcription and the computer's own station link stay off unless a test turns them on (the station's
// join would change device lists and status messages at a moment of its own).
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
    return o;
}

} // namespace ov::test
