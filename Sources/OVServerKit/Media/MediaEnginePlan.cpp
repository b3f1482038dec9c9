// Turns the routing, the registry, the console sinks, the echo reference and the calibration set-up into
// the mix tick's plan: pointers and indices it can use without looking anything up by text or allocating.
// Runs on the caller's thread with planLock held; whatever a device needs on the mix thread (noise
// suppressor, equaliser, echo cancellers of a calibration run) is made here.
#include "OVServerKit/Media/MediaEngineState.hpp"

#include <algorithm>
#include <new>
#include <set>
#include <string_view>
#include <unordered_map>

namespace ov {

using media::BusState;
using media::PairSlot;
using media::Plan;

namespace {

constexpr std::int32_t kStationPairPartitions = 64;
constexpr std::int32_t kConsolePairPartitions = 20;

} // namespace

std::shared_ptr<Plan> MediaEngine::Impl::buildPlan() {
    sweepGraveyard();
    auto plan = std::make_shared<Plan>();
    plan->serial = ++planSerial;

    // Looked up for every listener of every route: by hash, over views of the registry's own keys.
    std::unordered_map<std::string_view, std::uint32_t> deviceIndex;
    deviceIndex.reserve(devicesById.size());
    for (const auto& [id, device] : devicesById) {
        deviceIndex.emplace(id, static_cast<std::uint32_t>(plan->devices.size()));
        plan->devices.push_back(device);
        plan->tokens.push_back(device->token);
    }
    plan->listens.assign(plan->devices.size(), 0);
    auto indexOf = [&](std::string_view id) -> std::int64_t {
        auto found = deviceIndex.find(id);
        return found == deviceIndex.end() ? -1 : static_cast<std::int64_t>(found->second);
    };
    if (echoReferenceDeviceId) plan->echoReference = indexOf(*echoReferenceDeviceId);

    auto busState = [&](const std::string& busId) -> BusState* {
        auto& slot = busStates[busId];
        if (!slot) slot = std::make_unique<BusState>();
        return slot.get();
    };

    // Echo cancellers of a calibration run that is still open are made now, so that the mix thread only
    // has to switch them on.
    std::shared_ptr<media::CalibrationRun> run = calibrationSetup;
    if (run) {
        bool open = true;
        {
            std::lock_guard guard(registry);
            if (calibration == run) open = !run->finished;
        }
        if (open) {
            for (const std::string& id : run->deviceIds) {
                if (indexOf(id) < 0) continue;
                auto& slot = pairAecs[{id, run->busId}];
                if (!slot) slot = std::make_unique<PairSlot>();
                if (!slot->aec)
                    slot->aec = ConsolePairAec::create(run->station ? kStationPairPartitions
                                                                    : kConsolePairPartitions);
            }
        }
    }
    auto pairFor = [&](const std::string& deviceId, const std::string& busId) -> PairSlot* {
        auto found = pairAecs.find({deviceId, busId});
        return found == pairAecs.end() || !found->second->aec ? nullptr : found->second.get();
    };

    // Speakers: talkers of routes that have listeners, and every device a console bus carries.
    std::set<std::string> speakerIds;
    for (const MediaRoute& route : routes)
        if (!route.listenerDeviceIds.empty()) speakerIds.insert(route.speakerDeviceId);
    for (const ConsoleSink& sink : sinks)
        speakerIds.insert(sink.speakerDeviceIds.begin(), sink.speakerDeviceIds.end());
    std::unordered_map<std::string_view, std::uint32_t> speakerIndex;
    for (const std::string& id : speakerIds) {
        std::int64_t index = indexOf(id);
        if (index < 0) continue; // not registered: skipped
        media::DeviceMedia& device = *plan->devices[static_cast<std::size_t>(index)];
        // Made on first use and kept for the device's life; a failed creation is tried at the next change.
        if (noiseSuppressionEnabled && !device.suppressor) device.suppressor = NoiseSuppressor::create();
        if (!device.equaliser) device.equaliser = ac_veq_create(48000);
        Plan::Speaker speaker;
        speaker.device = static_cast<std::uint32_t>(index);
        speaker.suppressor = device.suppressor.get();
        speaker.equaliser = device.equaliser;
        speakerIndex.emplace(id, static_cast<std::uint32_t>(plan->speakers.size()));
        plan->speakers.push_back(std::move(speaker));
    }

    // Listener map and one mix per distinct set of speakers. A speaker never hears itself. Speakers are
    // kept by index (in the order of their ids, as `speakers` is), so that a thousand listeners of eight
    // talkers cost no comparisons of text.
    std::map<std::uint32_t, std::vector<std::uint32_t>> heard;
    for (const MediaRoute& route : routes) {
        const std::int64_t speakerDevice = indexOf(route.speakerDeviceId);
        const auto speaker = speakerIndex.find(route.speakerDeviceId);
        for (const std::string& listener : route.listenerDeviceIds) {
            std::int64_t index = indexOf(listener);
            if (index < 0 || index == speakerDevice) continue; // never sent to; or the speaker itself
            auto& speakersHeard = heard[static_cast<std::uint32_t>(index)];
            if (speaker != speakerIndex.end()) speakersHeard.push_back(speaker->second);
        }
    }
    std::map<std::vector<std::uint32_t>, std::size_t> groupOf;
    for (auto& [listener, speakersHeard] : heard) {
        std::sort(speakersHeard.begin(), speakersHeard.end());
        speakersHeard.erase(std::unique(speakersHeard.begin(), speakersHeard.end()), speakersHeard.end());
        plan->listens[listener] = 1;
        auto [entry, inserted] = groupOf.emplace(speakersHeard, plan->mixes.size());
        if (inserted) {
            Plan::MixGroup group;
            group.speakers = speakersHeard;
            plan->mixes.push_back(std::move(group));
        }
        plan->mixes[entry->second].listeners.push_back(listener);
    }

    // Console sinks, and the rings they write: buses on one output channel share one write per tick.
    for (const ConsoleSink& sink : sinks) {
        Plan::Sink entry;
        entry.sink = sink;
        entry.bus = busState(sink.busId);
        std::set<std::uint32_t> carried;
        for (const std::string& id : sink.speakerDeviceIds) {
            auto found = speakerIndex.find(id);
            if (found != speakerIndex.end() && carried.insert(found->second).second)
                entry.speakers.push_back(found->second);
        }
        std::uint32_t sinkIndex = static_cast<std::uint32_t>(plan->sinks.size());
        plan->sinks.push_back(std::move(entry));
        Plan::RingGroup* group = nullptr;
        if (sink.ring) {
            for (Plan::RingGroup& existing : plan->rings)
                if (existing.ring == sink.ring) group = &existing;
        }
        if (!group) {
            plan->rings.push_back({sink.ring, {}});
            group = &plan->rings.back();
        }
        group->sinks.push_back(sinkIndex);
    }

    // Each speaker's echo cancellers, in sink order, then the station's speakers.
    for (Plan::Speaker& speaker : plan->speakers) {
        const std::string& id = plan->devices[speaker.device]->deviceId;
        for (const Plan::Sink& sink : plan->sinks)
            speaker.sinkPairs.push_back(pairFor(id, sink.sink.busId));
        if (plan->echoReference != static_cast<std::int64_t>(speaker.device))
            speaker.stationPair = pairFor(id, stationEchoBusId);
        for (auto it = pairAecs.lower_bound({id, std::string()});
             it != pairAecs.end() && it->first.first == id; ++it)
            if (it->second->aec) speaker.allPairs.push_back(it->second.get());
    }

    if (run) {
        plan->calibration = run;
        if (!run->station) plan->calibrationBus = busState(run->busId);
        for (const std::string& id : run->deviceIds) {
            PairSlot* pair = pairFor(id, run->busId);
            plan->calibrationPairs.push_back(pair);
            std::int64_t index = indexOf(id);
            if (index >= 0 && !speakerIndex.contains(id))
                plan->calibrationDevices.push_back({static_cast<std::uint32_t>(index), pair});
        }
    }

    for (const auto& [key, slot] : pairAecs)
        if (slot->aec) plan->everyPair.push_back(slot.get());

    plan->scratch = std::make_unique<media::MixScratch>(plan->speakers.size(), plan->mixes.size(),
                                                        plan->sinks.size(), plan->devices.size());
    if (int failing = testHooks.failingPlanBuilds.load(); failing > 0) {
        testHooks.failingPlanBuilds.store(failing - 1);
        throw std::bad_alloc();
    }
    return plan;
}

void MediaEngine::Impl::installPlan(std::shared_ptr<Plan> next) {
    // The mix thread may still be in a tick with the old plan; the graveyard frees it once it is done.
    if (plan) graveyard.push_back(std::move(plan));
    plan = std::move(next);
    planWaiting = false; // every plan is built from all the inputs
}

void MediaEngine::Impl::makeGraveyardRoom(std::size_t slots) {
    if (graveyard.capacity() - graveyard.size() < slots)
        graveyard.reserve(std::max(graveyard.size() + slots, 2 * graveyard.size()));
}

void MediaEngine::Impl::rebuildPlan() {
    auto next = buildPlan();
    std::lock_guard guard(registry);
    installPlan(std::move(next));
}

} // namespace ov
