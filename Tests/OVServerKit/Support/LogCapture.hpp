#pragma once

// Collects what the "control" logger writes while it lives, debug lines included. Construct it before the
// objects that log and destroy it after them.
#include "OVFoundation/Log.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace ov::test {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
        auto logger = ov::log::control();
        previousLevel_ = logger->level();
        logger->set_level(spdlog::level::debug);
        logger->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto logger = ov::log::control();
        auto& sinks = logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger->set_level(previousLevel_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // How many captured lines contain `text`.
    int count(std::string_view text) const {
        int n = 0;
        for (const auto& message : sink_->last_raw())
            if (std::string_view(message.payload.data(), message.payload.size()).find(text) !=
                std::string_view::npos)
                ++n;
        return n;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    spdlog::level::level_enum previousLevel_ = spdlog::level::info;
};

} // namespace ov::test
