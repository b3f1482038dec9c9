#pragma once

#include "OVProtocol/Codes.hpp"

#include <exception>

namespace ov {

// The refusal of a talk or quick-message request; the server sends the code as is in "PTT_DENIED".
struct PttDenial : std::exception {
    PttDenialCode code;

    explicit PttDenial(PttDenialCode code) : code(code) {}

    const char* what() const noexcept override { return json::enumString(code).data(); }
    bool operator==(const PttDenial& other) const { return code == other.code; }
};

} // namespace ov
