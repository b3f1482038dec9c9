#pragma once

// The names of the strict JSON records of Json.hpp without nlohmann's reader and writer: what a header needs
// to declare a record's `toJson`/`fromJson` or to give an enumeration its wire texts. A file that reads or
// writes JSON includes Json.hpp. (nlohmann's full header takes more than a second to read, and most of the
// files that see the records never touch JSON.)

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ov::json {

using Json = nlohmann::json;

// A value does not read as the record or field it should be.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value cannot be written (a non-finite double, text that is not UTF-8).
struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- Enumerations with text raw values -------------------------------------------------------------
// Specialise EnumTraits<E> with `static constexpr std::array<std::pair<E, std::string_view>, N> table`
// in declaration order; the table is the one place where members meet their wire texts.
template <class E>
struct EnumTraits;

template <class E>
concept WireEnum = requires {
    EnumTraits<E>::table;
};

template <WireEnum E>
std::optional<E> enumFromString(std::string_view text) {
    for (const auto& [value, name] : EnumTraits<E>::table)
        if (name == text) return value;
    return std::nullopt;
}

template <WireEnum E>
std::string_view enumString(E value) {
    for (const auto& [v, name] : EnumTraits<E>::table)
        if (v == value) return name;
    return {};
}

template <WireEnum E>
std::vector<E> enumAllCases() {
    std::vector<E> out;
    for (const auto& entry : EnumTraits<E>::table)
        out.push_back(entry.first);
    return out;
}

template <class T>
struct Codec;

} // namespace ov::json
