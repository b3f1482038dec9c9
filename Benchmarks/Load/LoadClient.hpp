#pragma once

// What the load tools share: percentiles of a series of figures, the type of a server message without
// decoding it, and the roles of a running station that nobody holds. Any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::load {

struct Series {
    std::vector<double> values;

    // The value at rank ceil(p * n) of the sorted values (p in 0..1); the series must not be empty.
    double percentile(double p) const;
    // "n=…, p50 …, p99 …, max …", or "none".
    std::string summary(const char* unit = "ms") const;
};

// The envelope's "t" of a server message as the station writes it, or empty.
std::string envelopeType(std::string_view data);

// The roles nobody holds, production aside (the station's own), in the show's order, asked over a TLS
// WebSocket to 127.0.0.1:port. Throws std::runtime_error when the station does not answer in 10 s.
std::vector<std::string> freeRoles(std::uint16_t port, const std::optional<std::string>& pin);

} // namespace ov::load
