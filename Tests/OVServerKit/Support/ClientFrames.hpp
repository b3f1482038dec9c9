#pragma once

// What a client sends the control server, as the text of a frame.

#include "OVFoundation/Uuid.hpp"
#include "OVProtocol/WireCodec.hpp"

#include <string>

namespace ov::test {

// `message` under a fresh id.
inline std::string encoded(const ClientMessage& message) {
    return WireCodec::encode(message, newUuidString());
}

} // namespace ov::test
