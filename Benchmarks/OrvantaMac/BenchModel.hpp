#pragma once

// What the application's benchmarks share: a fresh home directory and the boot options of a model that runs
// its engine alone (free ports on 127.0.0.1, no advertising, no noise suppression, no console outputs or
// transcription).

#include "OVProtocol/ShowModel.hpp"
#include "OrvantaMac/Model/BootOptions.hpp"

#include <QCoreApplication>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// A show's 256 roles "crew-0".."crew-255" ("Crew 0".."Crew 255") in six colours.
inline std::vector<Role> manyRoles() {
    static const char* const colors[] = {"#3B82F6", "#22C55E", "#F97316", "#EAB308", "#EC4899", "#14B8A6"};
    std::vector<Role> roles;
    for (int i = 0; i < 256; ++i)
        roles.push_back({"crew-" + std::to_string(i), "Crew " + std::to_string(i), colors[i % 6],
                         std::nullopt, std::nullopt});
    return roles;
}

} // namespace ov::bench
