#pragma once

// Row reading and JSON column writing shared by the store's operations.

#include "OVFoundation/Json.hpp"
#include "OVFoundation/Time.hpp"
#include "OVPersistence/Database.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::storerows {

// The store's JSON columns: compact, keys sorted, UTF-8 as is, and every solidus escaped, so that the
// text matches what earlier builds wrote byte for byte.
inline std::string encodeJson(const json::Json& value) {
    std::string compact = json::dump(value);
    std::string out;
    out.reserve(compact.size());
    // A solidus can only occur inside a JSON string, where "\/" means the same character.
    for (char c : compact) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

inline std::string encodeList(const std::vector<std::string>& list) {
    return encodeJson(json::encode(list));
}

inline std::optional<std::string> optionalText(const Database::Row& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end()) return std::nullopt;
    return it->second;
}

inline std::string text(const Database::Row& row, const char* column, const char* fallback = "") {
    return optionalText(row, column).value_or(fallback);
}

// A damaged list column never makes a read fail: missing, null or undecodable reads as empty.
inline std::vector<std::string> list(const Database::Row& row, const char* column) {
    auto value = optionalText(row, column);
    if (!value) return {};
    auto parsed = json::parse(*value);
    if (!parsed) return {};
    try {
        return json::decode<std::vector<std::string>>(*parsed);
    } catch (const json::DecodeError&) {
        return {};
    }
}

inline std::int64_t integer(const Database::Row& row, const char* column) {
    auto value = optionalText(row, column);
    if (!value) return 0;
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
    if (ec != std::errc() || end != value->data() + value->size()) return 0;
    return out;
}

inline std::string decimal(std::int64_t value) {
    return std::to_string(value);
}

// Rows the store stamps itself carry the current time in whole seconds, UTC.
inline std::string stampNow() {
    return iso8601::now();
}

} // namespace ov::storerows
