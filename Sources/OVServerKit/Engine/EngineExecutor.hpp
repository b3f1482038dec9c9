#pragma once

// The Asio side of the show engine, for networking code and coroutines: the I/O context the engine runs
// on (the control listener shares it), the contexts its connections are spread over, the engine's strand,
// and the engine's operations as awaitables. Include it only in .cpp files that use Asio anyway; never in a
// Qt file.

#include "OVServerKit/Engine/ShowEngine.hpp"

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ov {

namespace asio = boost::asio;

using EngineStrand = asio::strand<asio::io_context::executor_type>;

// The context lives as long as the engine: whatever runs on it (the control server) is stopped first.
asio::io_context& engineIoContext(ShowEngine& engine);
// The context for the next connection: connections are spread over the engine's I/O threads, each with a
// context of its own, and live no longer than the engine.
asio::io_context& connectionIoContext(ShowEngine& engine);
EngineStrand engineStrand(ShowEngine& engine);

// The control server's entries, awaited in this order per connection, so that one connection's frames
// reach the engine in the order they arrived and never before its attach.
asio::awaitable<void> attachConnection(ShowEngine& engine, std::shared_ptr<DeviceConnection> connection);
asio::awaitable<void> deliverFrame(ShowEngine& engine, Uuid connectionId, std::string data);
asio::awaitable<void> reportClosed(ShowEngine& engine, Uuid connectionId);

// Any operation of the engine's callback form as an awaitable: the caller resumes on its own executor.
// (The initiations are named before they are awaited: g++ 12 destroys a temporary made inside a co_await
// expression twice.)
//     auto read = [&](auto done) { engine.deviceStatuses(std::move(done)); };
//     auto statuses = co_await awaitEngine<std::vector<ShowEngine::DeviceStatus>>(read);
template <class R, class Op>
asio::awaitable<R> awaitEngine(Op op) {
    auto initiation = [op = std::move(op)](auto handler) mutable {
        // The handler is move-only and the engine's callbacks are copyable: share it.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        op(ShowEngine::Done<R>([shared](R result) {
            auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, [shared, result = std::move(result)]() mutable {
                std::move (*shared)(std::move(result));
            });
        }));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(std::move(initiation),
                                                                                     asio::use_awaitable);
}

template <class Op>
asio::awaitable<void> awaitEngine(Op op) {
    auto initiation = [op = std::move(op)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        op(ShowEngine::Done<>([shared] {
            auto executor = asio::get_associated_executor(*shared);
            asio::post(executor, [shared]() mutable { std::move (*shared)(); });
        }));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                          asio::use_awaitable);
}

} // namespace ov
