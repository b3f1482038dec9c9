#pragma once

// How the two ends of the control channel (the server's connections and the station's own link) judge the
// end of a socket operation and of a coroutine. Beast and SSL: include only from the files that already
// do networking.
#include "OVFoundation/Log.hpp"

#include <exception>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace ov::websocket_ends {

// Ends that any peer or network may cause at any time; nothing to log above debug.
inline bool isOrdinary(const boost::system::error_code& ec) {
    namespace asio = boost::asio;
    return ec == boost::beast::websocket::error::closed || ec == asio::error::eof ||
           ec == asio::error::operation_aborted || ec == asio::ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
           ec == boost::beast::error::timeout;
}

// The completion of a spawned coroutine: a failure that escaped it is logged under `what`.
inline void logFailure(const char* what, std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log::control()->error("{} failed: {}", what, e.what());
    } catch (...) {
        log::control()->error("{} failed", what);
    }
}

} // namespace ov::websocket_ends
