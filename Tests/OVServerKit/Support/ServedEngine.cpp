/*
 * Starts a show engine over a store in a temporary directory, and on destruction blocks until its
 * shutdown has called back; one TLS identity is made on first use and then shared.
 */
#include "OVServerKit/Support/ServedEngine.hpp"

#include "OVPersistence/ShowStore.hpp"
#include "OVServerKit/Engine/ShowDefaults.hpp"
#include "OVServerKit/Media/MediaEngine.hpp"
#include "OVServerKit/Support/TestTlsMaterial.hpp"

#include <future>

namespace ov::test {

ServedEngine::ServedEngine(std::optional<ShowConfig> show,
                           const std::function<void(ShowStore&)>& prepareStore)
    : store(std::make_shared<ShowStore>(dir.path)), media(std::make_shared<MediaEngine>(false)) {
    if (prepareStore) prepareStore(*store);
    EngineTiming timing;
    // 600,000 ms is ten minutes.
    timing.heartbeatTimeoutMs = 600'000;
    engine = std::make_shared<ShowEngine>(show ? std::move(*show) : ShowDefaults::demoShow(),
                                          EngineHarness::kCode, timing, media, store);
    engine->start(0);
}

ServedEngine::~ServedEngine() {
    // The wait keeps this local promise alive until the callback, which captures it by reference,
    // has set it.
    std::promise<void> done;
    engine->shutdown([&] { done.set_value(); });
    done.get_future().wait();
}

const TlsMaterial& sharedTlsMaterial() {
    static const TlsMaterial made = makeTestTlsMaterial();
    return made;
}

} // namespace ov::test
