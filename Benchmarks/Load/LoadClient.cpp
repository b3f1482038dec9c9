#include "LoadClient.hpp"

#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Support/TestWsClient.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace ov::load {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Series::percentile(double p) const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * double(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::string Series::summary(const char* unit) const {
    if (values.empty()) return "none";
    char text[160];
    std::snprintf(text, sizeof text, "n=%zu, p50 %.2f %s, p99 %.2f %s, max %.2f %s", values.size(),
                  percentile(0.5), unit, percentile(0.99), unit, percentile(1.0), unit);
    return text;
}

std::string envelopeType(std::string_view data) {
    // Keys are sorted, so the envelope's own "t" is the last one: only "v" follows it.
    const auto at = data.rfind("\"t\":\"");
    if (at == std::string_view::npos) return {};
    const auto from = at + 5, to = data.find('"', from);
    return to == std::string_view::npos ? std::string() : std::string(data.substr(from, to - from));
}

namespace {

// Past the JSON string that starts at `at` (its opening quote), or npos.
std::size_t pastString(std::string_view data, std::size_t at) {
    if (at >= data.size() || data[at] != '"') return std::string_view::npos;
    for (std::size_t i = at + 1; i < data.size(); ++i) {
        if (data[i] == '\\')
            ++i;
        else if (data[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

// `text` at `at`: past it, or npos.
std::size_t past(std::string_view data, std::size_t at, std::string_view text) {
    return at != std::string_view::npos && data.substr(at).starts_with(text) ? at + text.size()
                                                                             : std::string_view::npos;
}

} // namespace

std::optional<SpeakerActivity> speakerActivity(std::string_view data) {
    // {"id":"…","p":{"active":true,"fromRoleId":"…","sessionId":"…","targetRoleIds":[…]},"t":"SPEAKER_ACTIVE",…
    SpeakerActivity activity;
    std::size_t at = past(data, 0, "{\"id\":");
    at = past(data, pastString(data, at), ",\"p\":{\"active\":");
    if (at == std::string_view::npos) return std::nullopt;
    if (const auto t = past(data, at, "true"); t != std::string_view::npos) {
        activity.active = true;
        at = t;
    } else {
        at = past(data, at, "false");
    }
    at = past(data, pastString(data, past(data, at, ",\"fromRoleId\":")), ",\"sessionId\":");
    const std::size_t end = pastString(data, at);
    if (end == std::string_view::npos) return std::nullopt;
    activity.sessionId = data.substr(at + 1, end - at - 2);
    // An escaped id would need decoding; the station's have no escapes.
    if (activity.sessionId.find('\\') != std::string_view::npos) return std::nullopt;
    // The targets, then the envelope's end exactly as the encoder writes it: anything else is decoded.
    at = past(data, end, ",\"targetRoleIds\":[");
    if (at != std::string_view::npos && at < data.size() && data[at] != ']') {
        for (at = pastString(data, at); at < data.size() && data[at] == ',';)
            at = pastString(data, at + 1);
    }
    static const std::string ending =
        "]},\"t\":\"SPEAKER_ACTIVE\",\"v\":" + std::to_string(ProtocolVersion::current) + "}";
    if (past(data, at, ending) != data.size()) return std::nullopt;
    return activity;
}

std::vector<std::string> freeRoles(std::uint16_t port, const std::optional<std::string>& pin) {
    test::TestWsClient::Options connect;
    connect.pin = pin;
    test::TestWsClient probe(port, connect);
    probe.sendText(WireCodec::encode(ClientMessage{HelloPayload{"ov-load", 2, 2, {}}}, "probe-1"));
    probe.sendText(WireCodec::encode(ClientMessage::pairingInfo(), "probe-2"));
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        auto message = probe.receive(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!message) break;
        if (envelopeType(message->data) == "ERROR")
            throw std::runtime_error("the station refused: " + message->data);
        if (envelopeType(message->data) != "PAIRING_INFO") continue;
        const auto decoded = WireCodec::decodeServer(message->data);
        std::vector<std::string> roles;
        for (const auto& info : decoded.message.as<PairingInfoPayload>()->roles)
            if (!info.occupied && info.role.id != ShowDefaults::productionRoleId)
                roles.push_back(info.role.id);
        probe.close(1000);
        probe.waitEnded(2s);
        return roles;
    }
    throw std::runtime_error("no PAIRING_INFO from the station within 10 s");
}

std::optional<double> numberIn(const char* text, double low, double high) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<long> vmRssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return std::nullopt;
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void CommandLine::fail(const std::string& why) const {
    std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
    usage(stderr);
    std::exit(64);
}

double CommandLine::number(const std::string& name, const char* text, double low, double high) const {
    const std::optional<double> value = numberIn(text, low, high);
    if (!value) {
        char range[64];
        std::snprintf(range, sizeof range, " must be a number from %g to %g", low, high);
        fail(name + range);
    }
    return *value;
}

long CommandLine::whole(const std::string& name, const char* text, long low, long high) const {
    const double value = number(name, text, double(low), double(high));
    if (value != std::floor(value)) fail(name + " must be a whole number");
    return static_cast<long>(value);
}

} // namespace ov::load
