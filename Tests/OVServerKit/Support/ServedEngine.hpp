#pragma once

// A show engine as the control server tests serve it: a store and a media engine in a temporary
// directory, the engine started on a free media port, and no heartbeat sweep that could close an idle test
// connection while a slow (sanitised) run goes on. A fixture derives from it and declares its servers and
// clients as members of its own, so they go before the engine shuts down.

#include "OVDomain/ShowConfig.hpp"
#include "OVServerKit/Engine/ShowEngine.hpp"
#include "OVServerKit/Network/TlsMaterial.hpp"
#include "OVServerKit/Support/EngineHarness.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace ov::test {

class ServedEngine {
public:
    // `prepareStore` runs on the fresh store before the engine reads it; the show is the demo show when
    // absent.
    explicit ServedEngine(std::optional<ShowConfig> show = std::nullopt,
                          const std::function<void(ShowStore&)>& prepareStore = {});
    // Shuts the engine down and waits for it.
    ~ServedEngine();
    ServedEngine(const ServedEngine&) = delete;
    ServedEngine& operator=(const ServedEngine&) = delete;

    TempDir dir;
    std::shared_ptr<ShowStore> store;
    std::shared_ptr<MediaEngine> media;
    std::shared_ptr<ShowEngine> engine;
};

// One server identity for all the tests of a process that need any.
const TlsMaterial& sharedTlsMaterial();

} // namespace ov::test
