#pragma once

#include "OVFoundation/JsonTypes.hpp"

#include <exception>
#include <string>
#include <utility>

namespace ov {

// Why a show document may not be applied: the family of the failed rule and the Hebrew text the
// operator sees.
struct ValidationFault : std::exception {
    enum class Code {
        missingIdentity,
        duplicateId,
        invalidRole,
        unknownPermission,
        invalidGroup,
        invalidButton,
        invalidCue,
        invalidSetlist,
        // The show's own name is there but too long: a fault of the show itself, not a missing identity.
        invalidShow,
    };

    Code code = Code::missingIdentity;
    std::string message;

    ValidationFault() = default;
    ValidationFault(Code code, std::string message) : code(code), message(std::move(message)) {}

    const char* what() const noexcept override { return message.c_str(); }
    bool operator==(const ValidationFault& other) const {
        return code == other.code && message == other.message;
    }
};

} // namespace ov

template <>
struct ov::json::EnumTraits<ov::ValidationFault::Code> {
    using E = ov::ValidationFault::Code;
    static constexpr std::array<std::pair<E, std::string_view>, 9> table{{
        {E::missingIdentity, "MISSING_IDENTITY"},
        {E::duplicateId, "DUPLICATE_ID"},
        {E::invalidRole, "INVALID_ROLE"},
        {E::unknownPermission, "UNKNOWN_PERMISSION"},
        {E::invalidGroup, "INVALID_GROUP"},
        {E::invalidButton, "INVALID_BUTTON"},
        {E::invalidCue, "INVALID_CUE"},
        {E::invalidSetlist, "INVALID_SETLIST"},
        {E::invalidShow, "INVALID_SHOW"},
    }};
};
