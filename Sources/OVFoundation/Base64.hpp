#pragma once

#include "OVFoundation/Bytes.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ov::base64 {

// Standard alphabet with "=" padding, no line breaks.
std::string encode(ByteView data);

// Strict decoding of the standard alphabet: the length must be a multiple of four, padding only at the end,
// no white space, and unused trailing bits must be zero. Anything else gives no value.
std::optional<Bytes> decode(std::string_view text);

} // namespace ov::base64
