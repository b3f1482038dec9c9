#pragma once

#include <memory>

#include <spdlog/spdlog.h>

namespace ov::log {

// The station's loggers, named "com.tessavane.orvanta2.<category>".
std::shared_ptr<spdlog::logger> engine();
std::shared_ptr<spdlog::logger> control();
std::shared_ptr<spdlog::logger> console();
std::shared_ptr<spdlog::logger> get(const char* category);

} // namespace ov::log
