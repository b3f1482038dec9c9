#pragma once

// What the application's benchmarks share: a fresh home directory and the boot options of a model that runs
// its engine alone (free ports on 127.0.0.1, no advertising, no noise suppression, no console outputs or
// transcription).

#include "OrvantaMac/Model/BootOptions.hpp"

#include <QCoreApplication>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <stdlib.h>

namespace ov::bench {

// A new, empty directory under the temporary folder, named after `what`.
inline std::filesystem::path freshHome(const std::string& what) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("ovbench-" + what + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

inline BootOptions benchOptions(const std::filesystem::path& home) {
    BootOptions options;
    options.dataDirectory = home / "com.tessavane.orvanta2";
    options.controlPort = 0;
    options.mediaPort = 0;
    options.noiseSuppression = false;
    options.advertise = false;
    options.loopbackOnly = true;
    options.consoles = false;
    options.transcription = false;
    return options;
}

// Runs the event loop until `done` holds; false when two minutes passed first.
inline bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace ov::bench
