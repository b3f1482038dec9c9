#include "OVFoundation/Log.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace ov::log {

std::shared_ptr<spdlog::logger> get(const char* category) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::string name = std::string("com.tessavane.orvanta2.") + category;
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = spdlog::stderr_color_mt(name);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %^%l%$ %v");
    return logger;
}

std::shared_ptr<spdlog::logger> engine() {
    static auto logger = get("engine");
    return logger;
}
std::shared_ptr<spdlog::logger> control() {
    static auto logger = get("control");
    return logger;
}
std::shared_ptr<spdlog::logger> console() {
    static auto logger = get("console");
    return logger;
}

} // namespace ov::log
