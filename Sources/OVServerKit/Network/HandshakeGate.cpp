/*
 * Limits how many handshakes may be unfinished at once, per address and in total. admit() either
 * refuses a newcomer or records an entry under its address and hands back a ticket; track() then
 * ties that entry to the object doing the handshake, so that a later admit() can abort it to make
 * room. Releasing the ticket removes the entry. Entries are matched by serial, so a ticket whose
 * place was already taken releases nothing. One lock guards the map, the total and the counters.
 */
#include "OVServerKit/Network/HandshakeGate.hpp"

#include <algorithm>
#include <utility>

namespace ov {

// ---- Tickets ----------------------------------------------------------------------------------------------

HandshakeGate::Ticket::Ticket(Ticket&& other) noexcept
    : gate_(std::move(other.gate_)), address_(std::move(other.address_)), serial_(other.serial_) {
    other.gate_.reset();
}

HandshakeGate::Ticket& HandshakeGate::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        // The place held until now must go back first, or its entry would stay counted with no
        // ticket left to release it.
        release();
        gate_ = std::move(other.gate_);
        address_ = std::move(other.address_);
        serial_ = other.serial_;
        other.gate_.reset();
    }
    return *this;
}

void HandshakeGate::Ticket::release() noexcept {
    if (!gate_) return;
    gate_->release(address_, serial_);
    // Dropping the gate makes a second release a no-op.
    gate_.reset();
}

// ---- Gate -------------------------------------------------------------------------------------------------

std::shared_ptr<HandshakeGate> HandshakeGate::create(Limits limits) {
    return std::make_shared<HandshakeGate>(Private{}, limits);
}

HandshakeGate::Admission HandshakeGate::admit(const std::string& address) {
    Admission admission;
    std::shared_ptr<Pending> victim;
    {
        std::lock_guard guard(lock_);
        auto found = byAddress_.find(address);
        const std::size_t mine = found == byAddress_.end() ? 0 : found->second.size();
        auto refused = [&](Verdict verdict, std::size_t fromAddress) {
            ++refused_;
            admission.verdict = verdict;
            admission.fromAddress = fromAddress;
            admission.total = total_;
            return std::move(admission);
        };
        // Checked before the total, so an address at its own limit never displaces another.
        if (mine >= limits_.perAddress) return refused(Verdict::addressFull, mine);
        if (total_ >= limits_.total) {
            // The busiest address gives up its oldest handshake, if it is busier than the newcomer's; among
            // equally busy ones, the one whose oldest is oldest.
            auto busiest = byAddress_.end();
            for (auto it = byAddress_.begin(); it != byAddress_.end(); ++it) {
                if (it->second.empty()) continue;
                if (busiest == byAddress_.end() || it->second.size() > busiest->second.size() ||
                    (it->second.size() == busiest->second.size() &&
                     it->second.front().serial < busiest->second.front().serial))
                    busiest = it;
            }
            // With a total of 4, A holding 3 and B 1, a newcomer from B evicts A's oldest, leaving
            // 2 and 2; the next from B is refused, since 2 is not more than 2.
            if (busiest == byAddress_.end() || busiest->second.size() <= mine)
                return refused(Verdict::serverFull, mine);
            // Null when the entry was never tracked or its object is gone; the place is taken all
            // the same, with nothing to abort.
            victim = busiest->second.front().pending.lock();
            busiest->second.pop_front();
            if (busiest->second.empty()) byAddress_.erase(busiest);
            --total_;
            ++evicted_;
            admission.tookPlace = true;
            found = byAddress_.find(address);
        }
        if (found == byAddress_.end()) found = byAddress_.emplace(address, std::deque<Entry>{}).first;
        const std::uint64_t serial = nextSerial_++;
        // The entry counts from here on, before track() supplies its object.
        found->second.push_back(Entry{serial, {}});
        ++total_;
        admission.fromAddress = found->second.size();
        admission.total = total_;
        admission.ticket = Ticket(shared_from_this(), address, serial);
    }
    // Outside the lock: aborting posts to the victim's own executor, which may take locks of its own.
    if (victim) victim->abortHandshake();
    return admission;
}

// False means the place is no longer held, for example because another admit() evicted it between
// admission and this call.
bool HandshakeGate::track(const Ticket& ticket, std::weak_ptr<Pending> pending) {
    if (!ticket || ticket.gate_.get() != this) return false;
    std::lock_guard guard(lock_);
    auto found = byAddress_.find(ticket.address_);
    if (found == byAddress_.end()) return false;
    for (Entry& entry : found->second)
        if (entry.serial == ticket.serial_) {
            entry.pending = std::move(pending);
            return true;
        }
    return false;
}

void HandshakeGate::release(const std::string& address, std::uint64_t serial) noexcept {
    std::lock_guard guard(lock_);
    auto found = byAddress_.find(address);
    if (found == byAddress_.end()) return; // its place was taken back already
    auto& entries = found->second;
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [serial](const Entry& e) { return e.serial == serial; });
    // The address still has other handshakes, but this one was evicted and already subtracted from
    // the total.
    if (entry == entries.end()) return;
    entries.erase(entry);
    --total_;
    // Empty queues are dropped so that the map holds only addresses with unfinished handshakes.
    if (entries.empty()) byAddress_.erase(found);
}

HandshakeGate::Counts HandshakeGate::counts() const {
    std::lock_guard guard(lock_);
    return Counts{total_, refused_, evicted_};
}

std::size_t HandshakeGate::pendingFrom(const std::string& address) const {
    std::lock_guard guard(lock_);
    const auto found = byAddress_.find(address);
    return found == byAddress_.end() ? 0 : found->second.size();
}

} // namespace ov
