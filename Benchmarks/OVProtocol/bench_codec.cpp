/*
 * Times WireCodec on the two ends of its size range used here, a large ConfigSync from server to
 * device and a tiny heartbeat from device to server. Messages and frames are built ahead of the
 * timed loops, so an encode loop pays only for encoding and a decode loop only for decoding. The
 * ConfigSync frame is also parsed and dumped as a bare JSON tree, and setting those times against
 * the codec's gives the cost of turning JSON into typed records and back.
 */
#include "OVProtocol/WireCodec.hpp"

#include "OVFoundation/Json.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace ov;

namespace {

// One fixed id for the frames here, so their length does not vary between iterations or runs.
const std::string messageId = "5F0C2B2E-8E0A-4C3B-9D7E-1A2B3C4D5E6F";

// A mid-sized show as one device sees it on joining: 12 roles, 4 groups, 8 buttons of its role, a tile
// layout, a 20-row setlist with two columns and live state, 4 cues and the presence map.
ServerMessage configSync() {
    ClientConfig c{};
    c.reason = ConfigSyncReason::join;
    c.configEpoch = 42;
    c.deviceId = "8C1D7E4A-2B3F-4E5D-9A6B-7C8D9E0F1A2B";
    const char* names[] = {"הפקה", "Sound", "Lights", "Stage Left", "Stage Right", "Video",
                           "Band", "Drums", "FOH",    "Monitors",   "Security",    "Runner"};
    for (int i = 0; i < 12; ++i) {
        Role r{"role-" + std::to_string(i), names[i], "#8B5CF6", std::nullopt, std::nullopt};
        // The first role takes the id "production", so no "role-0" exists and ids built elsewhere
        // in this function must start at "role-1".
        if (i == 0) {
            r.id = "production";
            r.permissions = std::vector{RolePermission::setlist, RolePermission::setlistAlert};
            r.canFreeTarget = true;
        }
        c.roles.push_back(r);
    }
    // Needs the filled role list: the device's own role is "role-1", and the buttons below carry
    // its id.
    c.role = c.roles[1];
    for (int g = 0; g < 4; ++g) {
        Group group{"group-" + std::to_string(g), "Team " + std::to_string(g), {}};
        // Three roles per group, skipping index 0: g = 1 takes 4, 5 and 6. The i < 12 bound
        // matters for g = 3, which would reach index 12 and so gets only 10 and 11.
        for (int i = 1 + g * 3; i < 4 + g * 3 && i < 12; ++i)
            group.memberRoleIds.push_back(c.roles[static_cast<std::size_t>(i)].id);
        c.groups.push_back(group);
    }
    for (int b = 0; b < 8; ++b) {
        auto kind = b < 4 ? PttButtonKind::direct : b < 6 ? PttButtonKind::group : PttButtonKind::quick;
        // Targets name ids that exist above: b = 5 gives "group-1", b = 3 gives "role-5" and b = 7
        // gives "role-9".
        std::string target =
            kind == PttButtonKind::group ? "group-" + std::to_string(b % 4) : "role-" + std::to_string(b + 2);
        c.buttons.push_back(
            {"btn-" + std::to_string(b), c.role.id, "Talk " + std::to_string(b), kind, target, b % 3, b});
    }
    RoleLayout layout;
    // Eight tiles fill a unit square in four columns and two rows; t / 4 is an integer division,
    // so t = 5 lands at 0.25, 0.5. Only the first tile sets the optional value, so both the
    // present and the absent case are encoded.
    for (int t = 0; t < 8; ++t)
        layout["btn-" + std::to_string(t)] = TileLayout{
            0.25 * (t % 4), 0.5 * (t / 4), 0.25, 0.5, t == 0 ? std::optional(1.25) : std::nullopt, 0};
    c.layout = layout;
    c.setlistFields = std::vector<SetlistField>{{"key", "Key"}, {"bpm", "BPM"}};
    std::vector<SetlistItem> items;
    for (int s = 0; s < 20; ++s) {
        // Row 10 is a divider without duration or columns; the others have both, row 4 for example
        // lasting 180 + 4 * 7.5 = 210.
        bool divider = s == 10;
        items.push_back(
            {"song-" + std::to_string(s), divider ? "הפסקה" : "Song number " + std::to_string(s),
             divider ? std::nullopt : std::optional(180.0 + s * 7.5),
             divider ? std::nullopt
                     : std::optional(std::map<std::string, std::string>{{"key", "Am"}, {"bpm", "120"}}),
             divider ? std::optional(true) : std::nullopt, std::nullopt});
    }
    c.setlist = items;
    c.setlistLive =
        SetlistLiveState{"song-4", "song-5", {"song-0", "song-1", "song-2"}, {"song-3"}, 1714588200000};
    c.cues = std::vector<StageCue>{
        {"cue-0", "Standby lights", "Scene 2", "__all__", "#FF0000", true, 0},
        {"cue-1", "Go video", std::nullopt, "role-5", "#00FF00", false, 1},
        {"cue-2", "Band on", "After intro", "group:group-2", "#0000FF", true, 2},
        {"cue-3", "Doors", std::nullopt, "__all__", "#FFAA00", false, 3},
    };
    std::map<std::string, bool> presence;
    // Indexes 2, 5, 8 and 11 are marked absent, the other eight present.
    for (std::size_t i = 0; i < c.roles.size(); ++i)
        presence[c.roles[i].id] = i % 3 != 2;
    c.presence = presence;
    return ServerMessage{c};
}

void BM_EncodeConfigSync(benchmark::State& state) {
    auto message = configSync();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = WireCodec::encode(message, messageId);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    // Multiplying the last size by the iterations gives the true total only because the same
    // message and id are encoded each time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_DecodeConfigSync(benchmark::State& state) {
    auto frame = WireCodec::encode(configSync(), messageId);
    for (auto _ : state) {
        auto decoded = WireCodec::decodeServer(frame);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void BM_EncodeHeartbeat(benchmark::State& state) {
    ClientMessage message{HeartbeatPayload{1234, 1714588200000}};
    for (auto _ : state) {
        auto out = WireCodec::encode(message, messageId);
        benchmark::DoNotOptimize(out);
    }
}

void BM_DecodeHeartbeat(benchmark::State& state) {
    // The ClientMessage wrapper matters: this direction is read back with decodeClient, not
    // decodeServer.
    auto frame = WireCodec::encode(ClientMessage{HeartbeatPayload{1234, 1714588200000}}, messageId);
    for (auto _ : state) {
        auto decoded = WireCodec::decodeClient(frame);
        benchmark::DoNotOptimize(decoded);
    }
}

// References: the JSON library alone on the same frame, to show what the record layer adds.
void BM_JsonParseConfigSync(benchmark::State& state) {
    auto frame = WireCodec::encode(configSync(), messageId);
    for (auto _ : state) {
        auto tree = json::parse(frame);
        benchmark::DoNotOptimize(tree);
    }
}

void BM_JsonDumpConfigSync(benchmark::State& state) {
    // Parsed once before the loop, so only the dump is timed.
    auto tree = *json::parse(WireCodec::encode(configSync(), messageId));
    for (auto _ : state) {
        auto out = json::dump(tree);
        benchmark::DoNotOptimize(out);
    }
}

} // namespace

BENCHMARK(BM_EncodeConfigSync);
BENCHMARK(BM_DecodeConfigSync);
BENCHMARK(BM_EncodeHeartbeat);
BENCHMARK(BM_DecodeHeartbeat);
BENCHMARK(BM_JsonParseConfigSync);
BENCHMARK(BM_JsonDumpConfigSync);

BENCHMARK_MAIN();
