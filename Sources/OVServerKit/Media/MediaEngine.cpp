#include "OVServerKit/Media/MediaEngine.hpp"

#include "OVFoundation/Base64.hpp"
#include "OVFoundation/Crypto.hpp"
#include "OVFoundation/Json.hpp"
#include "OVFoundation/Log.hpp"
#include "OVProtocol/MediaDatagram.hpp"
#include "OVServerKit/Media/MediaEngineState.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov {

using namespace std::chrono_literals;
using media::Capture;
using media::DeviceMedia;
using media::Token;

namespace {

// Enough for a 10 ms stall at a few hundred devices (Linux caps it at net.core.rmem_max unless we may
// force it).
constexpr int kSocketBufferBytes = 4 << 20;
constexpr int kMediaThreadPriority = 10;
constexpr auto kHousekeepingInterval = 100ms;

void raiseSocketBuffer(int fd, int forced, int plain) {
    int bytes = kSocketBufferBytes;
    if (setsockopt(fd, SOL_SOCKET, forced, &bytes, sizeof bytes) == 0) return;
    (void)setsockopt(fd, SOL_SOCKET, plain, &bytes, sizeof bytes);
}

} // namespace

// ---- Records ------------------------------------------------------------------------------------------

MediaEngineError::MediaEngineError(Case kind, int errorNumber, const std::string& what)
    : std::runtime_error(what), kind_(kind), errorNumber_(errorNumber) {}

MediaEngineError MediaEngineError::socketFailed(int errorNumber) {
    return {Case::socketFailed, errorNumber,
            std::string("media socket failed: ") + std::strerror(errorNumber)};
}

MediaEngineError MediaEngineError::bindFailed(int errorNumber) {
    return {Case::bindFailed, errorNumber,
            std::string("media port bind failed: ") + std::strerror(errorNumber)};
}

MediaEngineError MediaEngineError::alreadyRunning() {
    return {Case::alreadyRunning, 0, "media engine is already running"};
}

json::Json MediaEngine::VoiceEqSettings::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "enabled", enabled);
    json::put(j, "highPassHz", highPassHz);
    json::put(j, "presenceDb", presenceDb);
    json::put(j, "presenceHz", presenceHz);
    return j;
}

MediaEngine::VoiceEqSettings MediaEngine::VoiceEqSettings::fromJson(const json::Json& j) {
    json::expectObject(j, "VoiceEqSettings");
    return {json::required<bool>(j, "enabled"), json::required<double>(j, "highPassHz"),
            json::required<double>(j, "presenceDb"), json::required<double>(j, "presenceHz")};
}

// ---- Inner state --------------------------------------------------------------------------------------

namespace media {

std::size_t TokenHash::operator()(const Token& token) const noexcept {
    // Tokens are random bytes already; fold them.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, token.data(), 8);
    std::memcpy(&b, token.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}

bool sameEndpoint(const sockaddr_storage& a, socklen_t aLength, const sockaddr_storage& b,
                  socklen_t bLength) noexcept {
    if (aLength == 0 || bLength == 0 || a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET && aLength >= sizeof(sockaddr_in) && bLength >= sizeof(sockaddr_in)) {
        sockaddr_in x{};
        sockaddr_in y{};
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6 && aLength >= sizeof(sockaddr_in6) && bLength >= sizeof(sockaddr_in6)) {
        sockaddr_in6 x{};
        sockaddr_in6 y{};
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x.sin6_port == y.sin6_port && x.sin6_scope_id == y.sin6_scope_id &&
               std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return aLength == bLength && std::memcmp(&a, &b, aLength) == 0;
}

void prepareMediaThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
    sched_param param{};
    param.sched_priority = kMediaThreadPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true))
            log::engine()->info("media threads run at normal priority (real-time scheduling not permitted)");
    }
}

DeviceMedia::DeviceMedia(std::string id, Token firstToken, std::shared_ptr<JitterBuffer> buffer)
    : deviceId(std::move(id)), token(firstToken), jitter(std::move(buffer)) {}

DeviceMedia::~DeviceMedia() {
    ac_veq_destroy(equaliser);
}

MixScratch::MixScratch(std::size_t speakers, std::size_t mixCount, std::size_t sinks, std::size_t devices)
    : frames(speakers), equalised(speakers), busInput(speakers, nullptr), mixes(mixCount),
      mixSilent(mixCount), busFrames(sinks), busActive(sinks), peaks(sinks), tones(sinks) {
    denoise.reserve(speakers);
    // At most one mix or tail datagram per device, plus calibration noise for the echo reference.
    std::size_t most = devices + 1;
    outgoing.reserve(most);
    datagrams.resize(most);
    messages.resize(most);
    vectors.resize(most);
}

MixScratch::~MixScratch() = default;

} // namespace media

MediaEngine::Impl::Impl(bool noiseSuppression) : noiseSuppressionEnabled(noiseSuppression) {
    plan = buildPlan();
}

MediaEngine::Impl::~Impl() {
    stop();
}

// ---- Lifecycle ----------------------------------------------------------------------------------------

std::uint16_t MediaEngine::Impl::start(std::uint16_t preferredPort, bool withMixThread) {
    std::lock_guard guard(lifecycle);
    if (threadsLive.load()) throw MediaEngineError::alreadyRunning();

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw MediaEngineError::socketFailed(errno);
    raiseSocketBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF);
    raiseSocketBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(preferredPort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        close(fd);
        throw MediaEngineError::bindFailed(error);
    }
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);

    try {
        if (noiseSuppressionEnabled)
            suppressionPool = std::make_unique<MediaSuppressionPool>(MediaSuppressionPool::defaultWorkers());
    } catch (...) {
        close(fd);
        throw;
    }
    // No mix thread runs now. Skipping a tick number makes every talker of a restarted engine open a new
    // talk, so nothing buffered before the stop is played.
    tick += 1;
    socketFd.store(fd);
    port.store(ntohs(bound.sin_port));
    running.store(true);
    threadsLive.store(true);
    try {
        rxThread = std::thread([this] { receiveLoop(); });
        if (withMixThread) mixThread = std::thread([this] { mixLoop(); });
        auxThread = std::thread([this] { auxLoop(); });
    } catch (...) {
        running.store(false);
        endThreadsAndClose(fd);
        throw;
    }
    log::engine()->info("media engine listening on UDP port {}", port.load());
    return port.load();
}

void MediaEngine::Impl::stop() {
    std::lock_guard guard(lifecycle);
    running.store(false);
    if (!threadsLive.load()) return;
    endThreadsAndClose(socketFd.load());
    log::engine()->info("media engine stopped");
}

void MediaEngine::Impl::endThreadsAndClose(int fd) {
    // On an unconnected UDP socket Linux answers ENOTCONN, yet the blocked receive returns all the same.
    shutdown(fd, SHUT_RDWR);
    {
        std::lock_guard wake(auxLock);
        auxWake.notify_all();
    }
    for (std::thread* t : {&rxThread, &mixThread, &auxThread})
        if (t->joinable()) t->join();
    suppressionPool.reset();
    // Closed only now, so that no thread of ours can send on a recycled descriptor number.
    socketFd.store(-1);
    close(fd);
    threadsLive.store(false);
}

// ---- Receive thread -----------------------------------------------------------------------------------

void MediaEngine::Impl::receiveLoop() {
    media::prepareMediaThread("media-rx");
    std::array<std::uint8_t, 1500> buffer{};
    FixedMediaDatagram datagram;
    ac_rtguard_enter_rt();
    while (running.load(std::memory_order_acquire)) {
        int fd = socketFd.load(std::memory_order_acquire);
        if (fd < 0) break;
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t received =
            recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (received <= 0) continue;
        bool parsed =
            parseMediaDatagram(ByteView(buffer.data(), static_cast<std::size_t>(received)), datagram);

        std::shared_ptr<DeviceMedia> device;
        {
            std::lock_guard guard(registry);
            if (!parsed) {
                stats.malformed += 1;
                datagramsHandled.fetch_add(1, std::memory_order_release);
                continue;
            }
            auto found = devicesByToken.find(datagram.token);
            if (found == devicesByToken.end()) {
                stats.unknownToken += 1;
                datagramsHandled.fetch_add(1, std::memory_order_release);
                continue;
            }
            stats.accepted += 1;
            device = found->second;
            // The downlink goes where the token's newest datagram came from, so a device that moves is
            // followed from the next tick. From the address the downlink already goes to, any newer
            // sequence advances the newest. From another address, a datagram moves the downlink only when
            // it is newer, by at most the move window: an older or repeated sequence (a late datagram, or
            // a copy replayed from elsewhere) cannot take the downlink, and one far ahead (a forgery that
            // would make every real datagram look old) moves nothing and leaves the newest alone.
            socklen_t length = std::min<socklen_t>(fromLength, sizeof from);
            if (!device->hasNewestSequence) {
                device->newestSequence = datagram.sequence;
                device->hasNewestSequence = true;
                std::memcpy(&device->address, &from, length);
                device->addressLength = length;
            } else if (media::sameEndpoint(from, length, device->address, device->addressLength)) {
                if (media::sequenceAfter(datagram.sequence, device->newestSequence))
                    device->newestSequence = datagram.sequence;
            } else if (media::sequenceAfterWithin(datagram.sequence, device->newestSequence,
                                                  media::kDownlinkMoveWindow)) {
                device->newestSequence = datagram.sequence;
                std::memcpy(&device->address, &from, length);
                device->addressLength = length;
            }
        }
        // A device that leaves the registry meanwhile is kept by the graveyard, so this reference is never
        // the last one and nothing is freed here.
        {
            std::lock_guard guard(device->jitterLock);
            device->jitter->push(datagram.sequence, datagram.samples(), datagram.kind == MediaKind::silence);
        }
        datagramsHandled.fetch_add(1, std::memory_order_release);
    }
    ac_rtguard_exit_rt();
}

// ---- Housekeeping thread ------------------------------------------------------------------------------

void MediaEngine::Impl::auxLoop() {
    pthread_setname_np(pthread_self(), "media-aux");
    while (running.load()) {
        topUpCaptures();
        sweepGraveyard();
        std::unique_lock wait(auxLock);
        auxWake.wait_for(wait, kHousekeepingInterval, [this] { return !running.load(); });
    }
}

void MediaEngine::Impl::topUpCaptures() {
    struct Need {
        std::uint64_t serial;
        std::size_t chunks;
    };
    std::vector<Need> needs;
    {
        std::lock_guard guard(registry);
        for (const auto& [session, capture] : captures) {
            std::size_t allocated = capture.chunks.size() * media::kCaptureChunkSamples;
            std::size_t spare = (allocated - capture.used) / media::kCaptureChunkSamples;
            std::size_t missing = media::kCaptureMaxChunks - capture.chunks.size();
            if (spare < media::kCaptureHeadroomChunks && missing > 0)
                needs.push_back({capture.serial, std::min(media::kCaptureHeadroomChunks - spare, missing)});
        }
    }
    if (needs.empty()) return;
    std::vector<std::vector<std::shared_ptr<std::int16_t[]>>> fresh(needs.size());
    for (std::size_t i = 0; i < needs.size(); ++i)
        for (std::size_t k = 0; k < needs[i].chunks; ++k)
            fresh[i].emplace_back(new std::int16_t[media::kCaptureChunkSamples]);
    std::lock_guard guard(registry);
    for (std::size_t i = 0; i < needs.size(); ++i) {
        for (auto& [session, capture] : captures) {
            if (capture.serial != needs[i].serial) continue;
            for (auto& chunk : fresh[i])
                if (capture.chunks.size() < media::kCaptureMaxChunks)
                    capture.chunks.push_back(std::move(chunk));
        }
    }
    // Chunks not taken (the capture ended meanwhile) are freed here, after the lock.
}

void MediaEngine::Impl::sweepGraveyard() {
    std::vector<std::shared_ptr<void>> dead;
    {
        std::lock_guard guard(registry);
        auto keep = std::partition(graveyard.begin(), graveyard.end(),
                                   [](const std::shared_ptr<void>& held) { return held.use_count() > 1; });
        dead.assign(std::make_move_iterator(keep), std::make_move_iterator(graveyard.end()));
        graveyard.erase(keep, graveyard.end());
    }
    // Freed outside the lock, as `dead` goes: a retired plan can hold many devices. use_count() read only
    // which entries to take; dropping the last reference is what orders the media thread's final writes to
    // what it held before the free (shared_ptr's count is released by each owner that lets go and acquired
    // by the one that frees). A separate fence added nothing, and the race check cannot follow one.
}

// ---- Public operations --------------------------------------------------------------------------------

MediaEngine::MediaEngine(bool noiseSuppression) : impl_(std::make_unique<Impl>(noiseSuppression)) {}

MediaEngine::~MediaEngine() = default;

std::uint16_t MediaEngine::start(std::uint16_t preferredPort) {
    return impl_->start(preferredPort, true);
}

void MediaEngine::stop() {
    impl_->stop();
}

std::uint16_t MediaEngine::port() const noexcept {
    return impl_->port.load();
}

bool MediaEngine::isRunning() const noexcept {
    return impl_->threadsLive.load();
}

std::uint64_t MediaEngine::completedTicks() const noexcept {
    return impl_->completedTicks.load();
}

MediaGrantPayload MediaEngine::grantToken(const std::string& deviceId, PlanUpdate update) {
    Token token;
    fillRandom(token);
    Impl& m = *impl_;
    std::lock_guard planGuard(m.planLock);
    MediaGrantPayload grant{static_cast<std::int64_t>(m.port.load()),
                            base64::encode(ByteView(token.data(), token.size())), MediaWire::sampleRate,
                            static_cast<std::int64_t>(MediaWire::frameSamples)};
    std::shared_ptr<DeviceMedia> device;
    std::optional<Token> previous;
    auto known = m.devicesById.find(deviceId);
    if (known != m.devicesById.end()) {
        device = known->second;
        previous = device->token;
        device->token = token;
    } else {
        auto jitter = JitterBuffer::create();
        if (!jitter) throw std::bad_alloc();
        device = std::make_shared<DeviceMedia>(deviceId, token, std::move(jitter));
        m.devicesById.emplace(deviceId, device);
    }
    // Until the new plan is published nothing has changed for the media threads: a failure on the way puts
    // the registry back as it was, and the old token keeps working.
    auto undo = [&] {
        if (previous)
            device->token = *previous;
        else
            m.devicesById.erase(deviceId);
    };
    std::shared_ptr<media::Plan> next;
    try {
        if (update == PlanUpdate::now) next = m.buildPlan();
    } catch (...) {
        undo();
        throw;
    }
    std::lock_guard guard(m.registry);
    bool tokenEntered = false;
    try {
        m.devicesByToken.emplace(token, device);
        tokenEntered = true;
        if (next) m.makeGraveyardRoom(1); // so that publishing the plan cannot fail
    } catch (...) {
        if (tokenEntered) m.devicesByToken.erase(token);
        undo();
        throw;
    }
    if (previous) {
        // Datagrams with the old token are unknown from now on, and what it sent is dropped. The device
        // opens a new link for the new token, counting from 1 again, so its first datagram is the newest
        // whatever the old link had reached.
        m.devicesByToken.erase(*previous);
        device->hasNewestSequence = false;
        std::lock_guard jitterGuard(device->jitterLock);
        device->jitter->reset();
    }
    if (next)
        m.installPlan(std::move(next));
    else
        m.planWaiting = true;
    return grant;
}

void MediaEngine::publishPlan() {
    Impl& m = *impl_;
    std::lock_guard planGuard(m.planLock);
    if (!m.planWaiting) return;
    auto next = m.buildPlan();
    std::lock_guard guard(m.registry);
    m.makeGraveyardRoom(1);
    m.installPlan(std::move(next));
}

void MediaEngine::revoke(const std::string& deviceId) {
    Impl& m = *impl_;
    std::lock_guard planGuard(m.planLock);
    auto known = m.devicesById.find(deviceId);
    if (known == m.devicesById.end()) return;
    auto entry = m.devicesById.extract(known);
    std::shared_ptr<media::Plan> next;
    try {
        next = m.buildPlan();
    } catch (...) {
        m.devicesById.insert(std::move(entry));
        throw;
    }
    std::lock_guard guard(m.registry);
    try {
        m.makeGraveyardRoom(2); // the plan and the device
    } catch (...) {
        m.devicesById.insert(std::move(entry));
        throw;
    }
    std::shared_ptr<DeviceMedia> device = std::move(entry.mapped());
    m.devicesByToken.erase(device->token);
    m.installPlan(std::move(next));
    m.graveyard.push_back(std::move(device));
}

void MediaEngine::updateRouting(std::vector<MediaRoute> routes, PlanUpdate update) {
    std::lock_guard planGuard(impl_->planLock);
    if (update == PlanUpdate::later) {
        impl_->routes.swap(routes);
        impl_->planWaiting = true;
        return;
    }
    impl_->replaceAndRebuild(impl_->routes, routes);
}

void MediaEngine::beginCapture(const std::string& sessionId, const std::string& deviceId) {
    Capture fresh;
    fresh.deviceId = deviceId;
    fresh.chunks.reserve(media::kCaptureMaxChunks);
    for (std::size_t i = 0; i < media::kCaptureHeadroomChunks; ++i)
        fresh.chunks.emplace_back(new std::int16_t[media::kCaptureChunkSamples]);
    Capture replaced;
    {
        std::lock_guard guard(impl_->registry);
        fresh.serial = ++impl_->captureSerial;
        Capture& slot = impl_->captures[sessionId];
        replaced = std::move(slot);
        slot = std::move(fresh);
    }
    // A replaced capture is freed here, after the lock.
}

namespace {

std::vector<std::int16_t> flatten(const std::vector<std::shared_ptr<std::int16_t[]>>& chunks,
                                  std::size_t used) {
    std::vector<std::int16_t> out(used);
    std::size_t done = 0;
    for (const auto& chunk : chunks) {
        if (done == used) break;
        std::size_t take = std::min(media::kCaptureChunkSamples, used - done);
        std::copy_n(chunk.get(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
    }
    return out;
}

} // namespace

std::optional<std::vector<std::int16_t>> MediaEngine::endCapture(const std::string& sessionId) {
    decltype(impl_->captures)::node_type node;
    {
        std::lock_guard guard(impl_->registry);
        node = impl_->captures.extract(sessionId);
    }
    if (node.empty()) return std::nullopt;
    return flatten(node.mapped().chunks, node.mapped().used);
}

void MediaEngine::discardCapture(const std::string& sessionId) {
    decltype(impl_->captures)::node_type node;
    {
        std::lock_guard guard(impl_->registry);
        node = impl_->captures.extract(sessionId);
    }
    // The chunks are freed here, outside the lock the mix thread takes.
}

std::optional<std::vector<std::int16_t>> MediaEngine::snapshotCapture(const std::string& sessionId) const {
    std::vector<std::shared_ptr<std::int16_t[]>> chunks;
    std::size_t used = 0;
    {
        std::lock_guard guard(impl_->registry);
        auto found = impl_->captures.find(sessionId);
        if (found == impl_->captures.end()) return std::nullopt;
        chunks = found->second.chunks;
        used = found->second.used;
    }
    // The mix thread writes only past `used`, so the samples copied here stay as they are.
    return flatten(chunks, used);
}

MediaStats MediaEngine::snapshotStats() const {
    std::lock_guard guard(impl_->registry);
    return impl_->stats;
}

void MediaEngine::updateConsoleSinks(std::vector<ConsoleSink> sinks) {
    Impl& m = *impl_;
    if (m.testHooks.sinkHookSet.load(std::memory_order_acquire)) {
        std::function<void()> hook;
        {
            std::lock_guard guard(m.testHooks.sinkHookLock);
            hook = m.testHooks.beforeSinkUpdate;
        }
        if (hook) hook();
    }
    std::lock_guard planGuard(m.planLock);
    std::swap(m.sinks, sinks);
    // The mix thread only updates peaks it finds, so every bus gets its entry here, off that thread.
    std::map<std::string, float> peaks;
    try {
        auto next = m.buildPlan();
        for (const ConsoleSink& sink : m.sinks)
            peaks.emplace(sink.busId, 0.0f);
        std::lock_guard guard(m.registry);
        m.makeGraveyardRoom(1);
        for (auto& [busId, peak] : peaks)
            if (auto found = m.busPeaks.find(busId); found != m.busPeaks.end()) peak = found->second;
        m.busPeaks.swap(peaks);
        std::erase_if(m.testTones, [](const auto& entry) { return entry.second.remainingTicks < 1; });
        m.installPlan(std::move(next));
    } catch (...) {
        std::swap(m.sinks, sinks); // the engine keeps feeding the sinks it had
        throw;
    }
}

std::map<std::string, float> MediaEngine::consoleBusPeaks() const {
    std::lock_guard guard(impl_->registry);
    return impl_->busPeaks;
}

void MediaEngine::updateVoiceEq(const VoiceEqSettings& settings) {
    std::lock_guard guard(impl_->registry);
    if (impl_->voiceEqSettings == settings) return;
    impl_->voiceEqSettings = settings;
    impl_->voiceEqGeneration += 1;
}

MediaEngine::VoiceEqSettings MediaEngine::currentVoiceEq() const {
    std::lock_guard guard(impl_->registry);
    return impl_->voiceEqSettings;
}

void MediaEngine::startTestTone(const std::string& busId) {
    std::lock_guard guard(impl_->registry);
    impl_->testTones[busId] = {100, 0.0, ++impl_->toneSerial};
}

void MediaEngine::setEchoReferenceDevice(std::optional<std::string> deviceId) {
    std::lock_guard planGuard(impl_->planLock);
    impl_->replaceAndRebuild(impl_->echoReferenceDeviceId, deviceId);
}

void MediaEngine::startEchoCalibration(const std::string& busId, const std::set<std::string>& deviceIds,
                                       int seconds, std::uint64_t noiseSeed) {
    auto run = std::make_shared<media::CalibrationRun>();
    run->busId = busId;
    run->station = busId == stationEchoBusId;
    run->deviceIds.assign(deviceIds.begin(), deviceIds.end());
    run->remainingTicks = static_cast<std::int64_t>(seconds) * 100;
    run->noiseSeed = noiseSeed;
    run->results.assign(run->deviceIds.size(), 0.0);
    run->hasResult.assign(run->deviceIds.size(), 0);

    Impl& m = *impl_;
    std::lock_guard planGuard(m.planLock);
    run->serial = m.calibrationSerial + 1;
    std::shared_ptr<media::CalibrationRun> previous = std::exchange(m.calibrationSetup, run);
    std::unique_lock guard(m.registry, std::defer_lock); // taken once the plan is built
    try {
        auto next = m.buildPlan();
        guard.lock();
        m.makeGraveyardRoom(1);
        m.calibrationSerial = run->serial;
        m.calibration = std::move(run);
        m.installPlan(std::move(next));
    } catch (...) {
        m.calibrationSetup = std::move(previous);
        throw;
    }
}

bool MediaEngine::echoCalibrationActive() const {
    std::lock_guard guard(impl_->registry);
    return impl_->calibration && !impl_->calibration->finished;
}

std::map<std::string, double> MediaEngine::echoCalibrationResults() const {
    std::lock_guard guard(impl_->registry);
    std::map<std::string, double> out;
    const auto& run = impl_->calibration;
    if (!run || !run->finished) return out;
    for (std::size_t i = 0; i < run->deviceIds.size(); ++i)
        if (run->hasResult[i]) out.emplace(run->deviceIds[i], run->results[i]);
    return out;
}

} // namespace ov
