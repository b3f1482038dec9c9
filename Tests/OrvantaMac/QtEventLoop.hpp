#pragma once

// The station model's tests run under a QCoreApplication, as the application's main thread runs the model:
// answers from the worker and the engine come back as queued calls that these helpers let run. The user
// settings live in a temporary directory of the test process, so the machine's own are never read.

#include "OrvantaMac/Model/EngineCall.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

namespace ov::test {

// The longest a test waits for the model, the worker or the engine. Tests wait for a condition, so only a
// failing one waits this long.
inline constexpr std::chrono::milliseconds kDeadline{120000};

class QtApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        configHome_ =
            std::filesystem::temp_directory_path() / ("orvanta-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(configHome_);
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
        app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        QCoreApplication::setOrganizationName(QStringLiteral("com.tessavane"));
        QCoreApplication::setApplicationName(QStringLiteral("orvanta2"));
    }
    void TearDown() override {
        app_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(configHome_, ignored);
    }

private:
    int argc_ = 1;
    char name_[16] = "OrvantaMacTests";
    char* argv_[2] = {name_, nullptr};
    std::filesystem::path configHome_;
    std::unique_ptr<QCoreApplication> app_;
};

inline ::testing::Environment* const qtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

// Queues `task` on the main thread's event loop, behind what is queued already. Any thread. The model's own
// hand-over, so that the race check sees the task made before it runs.
inline void post(std::function<void()> task) {
    postToMain(QPointer<QCoreApplication>(QCoreApplication::instance()), std::move(task));
}

// Runs the event loop until `done()` holds (checked first and after every slice) or `timeout` passed.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QEventLoop slice;
        QTimer::singleShot(5, &slice, &QEventLoop::quit);
        slice.exec();
    }
    return true;
}

// Runs what is queued now and what that queues, without waiting for anything new.
inline void runPending() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace ov::test
