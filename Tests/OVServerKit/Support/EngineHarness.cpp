#include "OVServerKit/Support/EngineHarness.hpp"

#include "OVProtocol/WireCodec.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"

#include "OVServerKit/Engine/ShowEngineCore.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace ov {} // namespace ov

namespace ov::test {

bool RecordingConsole::listening(const std::vector<std::string>& toRoles) {
    for (const auto& role : toRoles)
        if (busRoles_.contains(role)) return true;
    return false;
}

void RecordingConsole::updateActiveSpeakers(const std::map<std::string, std::set<std::string>>& speakers) {
    std::lock_guard guard(lock_);
    pushes_.push_back(speakers);
}

std::vector<std::map<std::string, std::set<std::string>>> RecordingConsole::pushes() const {
    std::lock_guard guard(lock_);
    return pushes_;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovengine-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary directory");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

EngineHarness::EngineHarness() : EngineHarness(Setup{}) {}

EngineHarness::EngineHarness(Setup setup) {
    if (setup.withStore) {
        store = std::make_shared<ShowStore>(dir.path);
        if (setup.prepareStore) setup.prepareStore(*store);
    }
    media = std::make_shared<MediaEngine>(false);
    ShowEngineOptions options;
    options.backupKey = setup.backupKey;
    options.adoptRestoredPairingCode = setup.adoptRestoredPairingCode;
    if (setup.manualClock)
        options.clock = [this, origin = EngineClock::now()] {
            return origin + std::chrono::nanoseconds(offsetNs_.load());
        };
    else
        options.clock = [this] { return EngineClock::now() + std::chrono::nanoseconds(offsetNs_.load()); };
    engine = std::make_unique<ShowEngine>(setup.show ? *setup.show : ShowDefaults::demoShow(),
                                          setup.pairingCode, setup.timing, media, store, options);
    if (setup.manualTimers) timers_ = std::make_unique<ManualTimers>(*engine);
}

EngineHarness::~EngineHarness() {
    if (engine) run([&](auto done) { engine->shutdown(std::move(done)); });
    engine.reset();
}

void EngineHarness::sync() {
    // Twice: closes reported back by fake connections queue one more step behind the first.
    for (int i = 0; i < 2; ++i)
        get<std::int64_t>([&](auto done) { engine->configEpoch(std::move(done)); });
}

void EngineHarness::advance(std::chrono::milliseconds by) {
    offsetNs_ += std::chrono::nanoseconds(by).count();
    if (!timers_) return;
    timers_->advance(by);
    sync();
}

void EngineHarness::settle() {
    ASSERT_TRUE(timers_) << "settle() needs the manual timers";
    // A step handed back may hand out more work: settled once the pools are idle after the strand's turn.
    do {
        ASSERT_TRUE(eventually([&] { return timers_->idle(); })) << "the engine's pools never came to rest";
        sync();
    } while (!timers_->idle());
}

ManualTimers& EngineHarness::timers() {
    if (!timers_) throw std::logic_error("the harness runs without manual timers");
    return *timers_;
}

void EngineHarness::sweep() {
    ShowEngineTestAccess::onCore(*engine, [](ShowEngine::Core& core) { core.sweep(); });
    sync();
}

std::shared_ptr<FakeConnection> EngineHarness::connect(std::string address) {
    auto connection = std::make_shared<FakeConnection>(std::move(address));
    ShowEngine* target = engine.get();
    connection->onClose([target](const Uuid& id) { target->connectionClosed(id); });
    engine->attach(connection);
    sync();
    return connection;
}

void EngineHarness::send(FakeConnection& connection, const ClientMessage& message) {
    sendRaw(connection, WireCodec::encode(message, newUuidString()));
}

void EngineHarness::sendRaw(FakeConnection& connection, std::string frame) {
    // Until the frame's handling has ended, also when part of it runs off the strand (a sign-in).
    run([&](auto done) { engine->handle(connection.id(), std::move(frame), std::move(done)); });
    sync();
}

std::shared_future<void> EngineHarness::sendUnfinished(FakeConnection& connection,
                                                       const ClientMessage& message) {
    auto finished = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = finished->get_future().share();
    engine->handle(connection.id(), WireCodec::encode(message, newUuidString()),
                   [finished] { finished->set_value(); });
    sync();
    return future;
}

std::shared_ptr<FakeConnection> EngineHarness::greeted(std::string address) {
    auto connection = connect(std::move(address));
    send(*connection, ClientMessage{HelloPayload{"test", 2, 2, {}}});
    connection->clear();
    return connection;
}

JoinPayload EngineHarness::joinPayload(const std::string& deviceId, const std::string& roleId,
                                       std::string deviceName, std::string code) {
    JoinPayload p;
    p.pairingCode = std::move(code);
    p.deviceId = deviceId;
    p.deviceName = deviceName.empty() ? "Device " + deviceId : std::move(deviceName);
    p.roleId = roleId;
    return p;
}

std::shared_ptr<FakeConnection> EngineHarness::join(const std::string& deviceId, const std::string& roleId,
                                                    std::string deviceName, std::string address,
                                                    std::optional<std::string> code,
                                                    std::optional<bool> chooseRole,
                                                    std::optional<bool> takeover) {
    auto connection = greeted(std::move(address));
    JoinPayload p = joinPayload(deviceId, roleId, std::move(deviceName), code.value_or(kCode));
    p.chooseRole = chooseRole;
    p.takeover = takeover;
    send(*connection, ClientMessage{p});
    return connection;
}

std::vector<ShowStore::LogEntry> EngineHarness::logs() {
    if (!store) return {};
    // Through the engine, which waits for its log writer first: entries are committed off the strand.
    auto rows = get<std::vector<ShowStore::LogEntry>>(
        [&](auto done) { engine->recentLogEntries(100000, std::move(done)); });
    return {rows.rbegin(), rows.rend()};
}

std::vector<std::string> EngineHarness::logTypes() {
    std::vector<std::string> types;
    for (const auto& row : logs())
        types.push_back(row.type);
    return types;
}

} // namespace ov::test
