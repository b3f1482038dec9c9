// The engine's waits on a time the test moves, and the wait for the engine's pools to come to rest: the
// tests that lean on them prove that something does not happen, which means nothing unless the time and
// the rest they wait for are the engine's own.

#include "OVServerKit/Support/EngineHarness.hpp"
#include "Support/Eventually.hpp"

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using Core = ShowEngine::Core;

EngineHarness::Setup manualSetup() {
    EngineHarness::Setup setup;
    setup.manualTimers = true;
    return setup;
}

// Keeps the engine's strand busy until released (also when the test ends early).
class BusyStrand {
public:
    explicit BusyStrand(ShowEngine& engine) {
        std::promise<void> holding;
        engine.configEpoch([&holding, released = release_.get_future().share()](std::int64_t) {
            holding.set_value();
            released.wait();
        });
        holding.get_future().wait();
    }
    BusyStrand(const BusyStrand&) = delete;
    BusyStrand& operator=(const BusyStrand&) = delete;
    ~BusyStrand() { release(); }
    void release() {
        if (released_) return;
        released_ = true;
        release_.set_value();
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

TEST(EngineManualTimers, AWaitEndsWhenTheTimeReachesItsEndInTheOrderOfTheEnds) {
    EngineHarness h(manualSetup());
    std::vector<std::string> ended; // strand only
    std::function<void()> cancelled;
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        core.tasks->after(300ms, [&](Core&) { ended.emplace_back("300"); });
        core.tasks->after(100ms, [&](Core&) { ended.emplace_back("100 first"); });
        core.tasks->after(100ms, [&](Core&) { ended.emplace_back("100 second"); });
        cancelled = core.tasks->after(200ms, [&](Core&) { ended.emplace_back("200 cancelled"); });
    });
    ShowEngineTestAccess::onCore(*h.engine, [&](Core&) { cancelled(); });
    const auto endedNow = [&] {
        std::vector<std::string> out;
        ShowEngineTestAccess::onCore(*h.engine, [&](Core&) { out = ended; });
        return out;
    };

    h.advance(99ms);
    EXPECT_TRUE(endedNow().empty());
    h.advance(1ms);
    EXPECT_EQ(endedNow(), (std::vector<std::string>{"100 first", "100 second"}));
    h.advance(199ms);
    EXPECT_EQ(endedNow().size(), 2u) << "a cancelled wait ended, or one ended early";
    h.advance(1ms);
    EXPECT_EQ(endedNow(), (std::vector<std::string>{"100 first", "100 second", "300"}));
}

// An answer of the pools is only of use once its step on the strand has run: until then the engine is not
// at rest, however soon the worker itself was done.
TEST(EngineManualTimers, WorkOfThePoolsIsUnderWayUntilWhatItHandedBackHasRun) {
    EngineHarness h(manualSetup());
    std::promise<void> go;
    std::atomic<bool> workDone{false};
    bool handedBack = false; // strand only
    ShowEngineTestAccess::onCore(*h.engine, [&](Core& core) {
        core.tasks->offload(Core::TaskPort::Pool::maintenance,
                            [port = core.tasks, went = go.get_future().share(), &workDone, &handedBack] {
                                went.wait();
                                port->reenter([&handedBack](Core&) { handedBack = true; });
                                workDone = true;
                            });
    });
    EXPECT_FALSE(h.timers().idle());

    {
        BusyStrand busy(*h.engine);
        go.set_value();
        ASSERT_TRUE(eventually([&] { return workDone.load(); }));
        // The pool's one worker takes the next piece of work only once it is through with this one; the next
        // one stays under way until the test lets it go.
        auto next = std::make_shared<std::atomic<bool>>(false);
        auto letGo = std::make_shared<std::atomic<bool>>(false);
        struct LetGo {
            std::shared_ptr<std::atomic<bool>> flag;
            ~LetGo() { *flag = true; }
        } letGoAtEnd{letGo};
        h.timers().offload(Core::TaskPort::Pool::maintenance, [next, letGo] {
            *next = true;
            while (!*letGo)
                std::this_thread::sleep_for(1ms);
        });
        ASSERT_TRUE(eventually([&] { return next->load(); }));
        // The worker is through with the first work; its answer waits behind the busy strand.
        EXPECT_EQ(h.timers().underWay(), 2u) << "at rest before the answer ran";
    }
    h.settle();
    EXPECT_TRUE(h.timers().idle());
    ShowEngineTestAccess::onCore(*h.engine, [&](Core&) { EXPECT_TRUE(handedBack); });
}

} // namespace
} // namespace ov::test
