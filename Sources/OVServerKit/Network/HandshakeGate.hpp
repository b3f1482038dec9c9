#pragma once

// Admission of accepted connections that have not yet finished TLS and the WebSocket upgrade. Until then
// a peer has shown nothing but a TCP connection, yet holds a descriptor and a TLS session of ours: the
// gate keeps their number bounded per remote address and in total, counted from the moment of accept.
//
// A connection from an address already at its bound is refused. When the total is reached, a newcomer
// from an address with fewer unfinished handshakes than the busiest address takes the place of that
// address's oldest one, which is aborted: many addresses flooding together cannot keep a device from a
// quiet address out, and a device's own handshake, newer and from a quieter address, is the last to go.
//
// Any thread may call it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ov {

class HandshakeGate : public std::enable_shared_from_this<HandshakeGate> {
public:
    struct Limits {
        std::size_t perAddress = 16;
        std::size_t total = 256;
    };

    // What an unfinished handshake gives the gate: a way to end it when its place goes to a newcomer.
    class Pending {
    public:
        virtual ~Pending() = default;
        // Ends the handshake soon, from any thread; the gate has already taken its place back.
        virtual void abortHandshake() = 0;
    };

    // One admitted connection's place; gives it back when released or destroyed.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { release(); }

        explicit operator bool() const noexcept { return gate_ != nullptr; }
        // Gives the place back (the handshake ended, either way); harmless when already given back.
        void release() noexcept;

    private:
        friend class HandshakeGate;
        Ticket(std::shared_ptr<HandshakeGate> gate, std::string address, std::uint64_t serial)
            : gate_(std::move(gate)), address_(std::move(address)), serial_(serial) {}

        std::shared_ptr<HandshakeGate> gate_;
        std::string address_;
        std::uint64_t serial_ = 0;
    };

    enum class Verdict : std::uint8_t { admitted, addressFull, serverFull };

    struct Admission {
        Verdict verdict = Verdict::admitted;
        Ticket ticket;          // set when admitted
        bool tookPlace = false; // admitted in the place of another address's oldest handshake
        // Unfinished handshakes from the address and in total, this one included when admitted.
        std::size_t fromAddress = 0;
        std::size_t total = 0;
    };

    struct Counts {
        std::size_t pending = 0;
        std::uint64_t refused = 0;
        std::uint64_t evicted = 0;
        bool operator==(const Counts&) const = default;
    };

    static std::shared_ptr<HandshakeGate> create(Limits limits);

    // Decides about a connection just accepted from `address`. A place taken from another handshake is
    // aborted through its Pending before this returns.
    Admission admit(const std::string& address);
    // Tells the gate how to abort the ticket's handshake. False when its place has been taken back already
    // (or the ticket is empty): the caller ends the connection itself.
    bool track(const Ticket& ticket, std::weak_ptr<Pending> pending);

    Counts counts() const;
    std::size_t pendingFrom(const std::string& address) const;
    Limits limits() const noexcept { return limits_; }

    struct Private {};
    HandshakeGate(Private, Limits limits) : limits_(limits) {}

private:
    struct Entry {
        std::uint64_t serial = 0;
        std::weak_ptr<Pending> pending;
    };

    void release(const std::string& address, std::uint64_t serial) noexcept;

    const Limits limits_;
    mutable std::mutex lock_; // guards the fields below
    // Per address, oldest first.
    std::unordered_map<std::string, std::deque<Entry>> byAddress_;
    std::size_t total_ = 0;
    std::uint64_t nextSerial_ = 1;
    std::uint64_t refused_ = 0;
    std::uint64_t evicted_ = 0;
};

} // namespace ov
