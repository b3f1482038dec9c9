// The station-wide bound on pairing-code checks and what the operator learns of wrong codes.
//
// A six-digit code falls quickly to a searcher who rotates source addresses, since the per-address block
// sees each address alone. So every check from an address that has not paired here draws from one token
// bucket: a burst, then one check per interval. A join that finds the bucket empty waits, its frame held
// open, in a short queue served in order on the engine's timers; addresses without failures on record go
// before those with, so that a device that pairs for the first time during a search is not stuck behind
// the searcher's retries. A join that cannot wait (the queue is full, or its wait ran out) is answered
// "try again" without any check. Wrong codes are folded into one "PAIRING_REJECTED" row per address and
// minute, and the operator's notice counts them.

#include "OVServerKit/Engine/ShowEngineCore.hpp"

#include "OVFoundation/Text.hpp"

#include <algorithm>

namespace ov {

namespace {

using Core = ShowEngine::Core;
using engine_detail::errorMessage;
using engine_detail::rejectedName;

constexpr const char* kWrongCodeReason = "קוד שגוי";

// The code point of one UTF-8 sequence (valid input: the wire codec takes nothing else).
char32_t codePoint(std::string_view one) {
    const auto b = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(one[i])); };
    switch (one.size()) {
    case 1:
        return b(0);
    case 2:
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// Control characters, and the marks, embeddings, overrides and isolates that turn text around on screen.
bool unsafeInPlainText(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

// ---- The bucket
// ---------------------------------------------------------------------------------------------------

bool ShowEngine::Core::exemptFromCheckBound(const std::string& address) const {
    return pairedAddresses.contains(address);
}

void ShowEngine::Core::rememberPairedAddress(const std::string& address, EngineClock::time_point now) {
    if (!pairedAddresses.contains(address) && pairedAddresses.size() >= maxPairedAddresses) {
        auto oldest = std::min_element(pairedAddresses.begin(), pairedAddresses.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        pairedAddresses.erase(oldest);
    }
    pairedAddresses[address] = now;
}

void ShowEngine::Core::refillCheckTokens(EngineClock::time_point now) {
    const std::int64_t burst = std::max<std::int64_t>(1, timing.pairingCheckBurst);
    const auto interval = std::chrono::milliseconds(std::max<std::int64_t>(1, timing.pairingCheckIntervalMs));
    if (!checkTokensAt) {
        checkTokens = burst;
        checkTokensAt = now;
        return;
    }
    // A moment read before the last count (an earlier step's) credits nothing: time is never counted twice.
    if (now <= *checkTokensAt) return;
    // A full bucket gains nothing: its next check is due one interval after a check is taken.
    if (checkTokens >= burst) {
        checkTokensAt = now;
        return;
    }
    const std::int64_t gained = (now - *checkTokensAt) / interval;
    if (gained <= 0) return;
    if (gained >= burst - checkTokens) {
        checkTokens = burst;
        checkTokensAt = now;
        return;
    }
    checkTokens += gained;
    *checkTokensAt += gained * interval;
}

bool ShowEngine::Core::takeCheckToken(EngineClock::time_point now) {
    refillCheckTokens(now);
    if (checkTokens <= 0) return false;
    checkTokens -= 1;
    return true;
}

void ShowEngine::Core::returnCheckToken() {
    checkTokens = std::min(checkTokens + 1, std::max<std::int64_t>(1, timing.pairingCheckBurst));
}

// ---- Waiting for a check
// ------------------------------------------------------------------------------------------

void ShowEngine::Core::turnAway(const Uuid& connectionId) {
    auto entry = connections.find(connectionId);
    if (entry == connections.end()) return;
    pairingNoticeState.turnedAway += 1;
    entry->second.connection->send(errorMessage(ErrorNotices::pairingRateLimited));
    closeAndForget(connectionId, CloseCode::pairingRejected);
}

void ShowEngine::Core::holdForCheck(const Uuid& connectionId, const JoinPayload& payload,
                                    const std::string& address, EngineClock::time_point now) {
    // One wait per address: a second join from it would only take another address's place.
    const bool alreadyWaiting = std::any_of(waitingChecks.begin(), waitingChecks.end(),
                                            [&](const WaitingCheck& w) { return w.address == address; });
    if (alreadyWaiting) {
        turnAway(connectionId);
        return;
    }
    const bool clean = !pairingFailures.contains(address);
    if (waitingChecks.size() >= maxWaitingChecks) {
        // Full. An address without failures takes the place of the newest one with failures.
        auto newestFailing = std::find_if(waitingChecks.rbegin(), waitingChecks.rend(),
                                          [](const WaitingCheck& w) { return !w.clean; });
        if (!clean || newestFailing == waitingChecks.rend()) {
            turnAway(connectionId);
            return;
        }
        WaitingCheck displaced = std::move(*newestFailing);
        waitingChecks.erase(std::next(newestFailing).base());
        turnAway(displaced.connectionId);
        displaced.frame->finish();
    }
    WaitingCheck waiting{
        connectionId, payload, address, clean, now + std::chrono::milliseconds(timing.pairingCheckWaitMs),
        deferFrame()};
    auto place = clean ? std::find_if(waitingChecks.begin(), waitingChecks.end(),
                                      [](const WaitingCheck& w) { return !w.clean; })
                       : waitingChecks.end();
    waitingChecks.insert(place, std::move(waiting));
    armCheckWait(now);
}

void ShowEngine::Core::serveWaitingChecks() {
    const auto now = monoNow();
    std::erase_if(waitingChecks, [&](WaitingCheck& w) {
        if (connections.contains(w.connectionId) && !stopped) return false;
        w.frame->finish();
        return true;
    });
    for (;;) {
        if (waitingChecks.empty()) break;
        refillCheckTokens(monoNow());
        if (checkTokens <= 0) break;
        WaitingCheck turn = std::move(waitingChecks.front());
        waitingChecks.pop_front();
        handleJoin(turn.connectionId, turn.payload, true);
        turn.frame->finish();
    }
    std::erase_if(waitingChecks, [&](WaitingCheck& w) {
        if (w.deadline > now) return false;
        turnAway(w.connectionId);
        w.frame->finish();
        return true;
    });
    armCheckWait(monoNow());
}

void ShowEngine::Core::armCheckWait(EngineClock::time_point now) {
    if (cancelCheckWait) {
        cancelCheckWait();
        cancelCheckWait = nullptr;
    }
    const std::uint64_t generation = ++checkWaitGeneration;
    if (waitingChecks.empty() || stopped || !tasks) return;
    refillCheckTokens(now);
    // The next check, or the first wait to run out, whichever comes first.
    auto due =
        checkTokens > 0 ? now : *checkTokensAt + std::chrono::milliseconds(timing.pairingCheckIntervalMs);
    for (const auto& w : waitingChecks)
        due = std::min(due, w.deadline);
    const auto delay = std::max<EngineClock::duration>(due - now, std::chrono::milliseconds(1));
    cancelCheckWait = tasks->after(delay, [generation](Core& core) {
        if (core.checkWaitGeneration != generation) return;
        core.cancelCheckWait = nullptr;
        core.serveWaitingChecks();
    });
}

// ---- What the operator learns
// -------------------------------------------------------------------------------------

void ShowEngine::Core::noteWrongCode(const std::string& address, const std::string& deviceName,
                                     const Moment& now) {
    pairingNoticeState.wrongCodes += 1;
    pairingNoticeState.lastWrongCodeAt = now.wall;
    pairingNoticeUntold = true;

    const std::string name = rejectedName(deviceName);
    auto run = rejectedRuns.find(address);
    if (run != rejectedRuns.end() && now.mono < run->second.rowAt + rejectedRowInterval) {
        run->second.folded += 1;
        run->second.lastName = name;
    } else {
        // The first wrong code from the address in a while gets its row at once.
        if (run != rejectedRuns.end() && run->second.folded > 0)
            log("PAIRING_REJECTED", {{"device", run->second.lastName},
                                     {"reason", kWrongCodeReason},
                                     {"count", std::to_string(run->second.folded)}});
        log("PAIRING_REJECTED", {{"device", name}, {"reason", kWrongCodeReason}});
        if (run != rejectedRuns.end())
            run->second = RejectedRun{now.mono, 0, {}};
        else if (rejectedRuns.size() < maxRejectedRuns)
            rejectedRuns.emplace(address, RejectedRun{now.mono, 0, {}});
    }

    if (!pairingNoticeToldAt || now.mono >= *pairingNoticeToldAt + rejectedRowInterval)
        tellPairingNotice(now.mono);
}

void ShowEngine::Core::flushPairingReports(EngineClock::time_point now) {
    for (auto run = rejectedRuns.begin(); run != rejectedRuns.end();) {
        RejectedRun& r = run->second;
        if (now < r.rowAt + rejectedRowInterval) {
            ++run;
            continue;
        }
        if (r.folded == 0) {
            run = rejectedRuns.erase(run);
            continue;
        }
        // One row for the minute's repeats; the next minute's start from here.
        log("PAIRING_REJECTED",
            {{"device", r.lastName}, {"reason", kWrongCodeReason}, {"count", std::to_string(r.folded)}});
        r = RejectedRun{now, 0, {}};
        ++run;
    }
    if (pairingNoticeUntold && (!pairingNoticeToldAt || now >= *pairingNoticeToldAt + rejectedRowInterval))
        tellPairingNotice(now);
}

void ShowEngine::Core::tellPairingNotice(EngineClock::time_point now) {
    pairingNoticeUntold = false;
    pairingNoticeToldAt = now;
    const auto& n = pairingNoticeState;
    logger->warn("pairing tried with wrong codes: {} so far, the last at {}; {} joins turned away by the "
                 "limit on code checks",
                 n.wrongCodes, n.lastWrongCodeAt ? iso8601::format(*n.lastWrongCodeAt) : std::string("-"),
                 n.turnedAway);
    if (pairingObserver) pairingObserver(pairingNoticeState);
}

// ---- Helpers
// ------------------------------------------------------------------------------------------------------

namespace engine_detail {

std::string rejectedName(std::string_view name) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
    const std::string bounded = text::prefixGraphemes(name, ShowEngine::Core::maxRejectedNameGraphemes);
    std::string out;
    std::string_view rest = bounded;
    while (!rest.empty()) {
        const auto lead = static_cast<unsigned char>(rest[0]);
        const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view one = rest.substr(0, length);
        if (unsafeInPlainText(codePoint(one)))
            out.append(kReplacement);
        else
            out.append(one);
        rest.remove_prefix(one.size());
    }
    return out;
}

} // namespace engine_detail

} // namespace ov
