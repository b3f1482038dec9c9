#pragma once

// Strict JSON for records: a field is read only when it has exactly its JSON type (an integer field takes
// only a JSON integer within 64 bits, never 2.0 or "2"), a missing key and null both read as absent for an
// optional field, absent optionals are never written, doubles must be finite to be written, and objects
// are written with their keys in ascending byte order (nlohmann's std::map), compact, UTF-8 as is and the
// solidus unescaped.

#include "OVFoundation/JsonTypes.hpp"

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov::json {

// ---- Records ---------------------------------------------------------------------------------------
// A record has `Json toJson() const` and `static T fromJson(const Json&)` (throwing DecodeError).
template <class T>
concept JsonRecord = requires(const T& t, const Json& j) {
    { t.toJson() } -> std::same_as<Json>;
    { T::fromJson(j) } -> std::same_as<T>;
};

template <>
struct Codec<std::string> {
    static std::string decode(const Json& j) {
        if (!j.is_string()) throw DecodeError("expected a string");
        return j.get_ref<const std::string&>();
    }
    static Json encode(const std::string& v) { return v; }
};

template <>
struct Codec<std::int64_t> {
    static std::int64_t decode(const Json& j) {
        if (j.is_number_unsigned()) {
            auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) throw DecodeError("integer out of range");
            return static_cast<std::int64_t>(u);
        }
        if (!j.is_number_integer()) throw DecodeError("expected an integer");
        return j.get<std::int64_t>();
    }
    static Json encode(std::int64_t v) { return v; }
};

template <>
struct Codec<double> {
    static double decode(const Json& j) {
        if (!j.is_number()) throw DecodeError("expected a number");
        return j.get<double>();
    }
    static Json encode(double v) {
        if (!std::isfinite(v)) throw EncodeError("non-finite number");
        return v;
    }
};

template <>
struct Codec<bool> {
    static bool decode(const Json& j) {
        if (!j.is_boolean()) throw DecodeError("expected a boolean");
        return j.get<bool>();
    }
    static Json encode(bool v) { return v; }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> decode(const Json& j) {
        if (!j.is_array()) throw DecodeError("expected an array");
        std::vector<T> out;
        out.reserve(j.size());
        for (const auto& element : j)
            out.push_back(Codec<T>::decode(element));
        return out;
    }
    static Json encode(const std::vector<T>& v) {
        Json out = Json::array();
        for (const auto& element : v)
            out.push_back(Codec<T>::encode(element));
        return out;
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static std::map<std::string, T> decode(const Json& j) {
        if (!j.is_object()) throw DecodeError("expected an object");
        std::map<std::string, T> out;
        for (const auto& [key, value] : j.items())
            out.emplace(key, Codec<T>::decode(value));
        return out;
    }
    static Json encode(const std::map<std::string, T>& v) {
        Json out = Json::object();
        for (const auto& [key, value] : v)
            out[key] = Codec<T>::encode(value);
        return out;
    }
};

template <WireEnum E>
struct Codec<E> {
    static E decode(const Json& j) {
        if (!j.is_string()) throw DecodeError("expected an enumeration text");
        auto v = enumFromString<E>(j.get_ref<const std::string&>());
        if (!v) throw DecodeError("unknown enumeration text \"" + j.get<std::string>() + "\"");
        return *v;
    }
    static Json encode(E v) {
        for (const auto& [value, name] : EnumTraits<E>::table)
            if (value == v) return std::string(name);
        throw EncodeError("enumeration value outside its table");
    }
};

template <JsonRecord T>
struct Codec<T> {
    static T decode(const Json& j) { return T::fromJson(j); }
    static Json encode(const T& v) { return v.toJson(); }
};

template <class T>
T decode(const Json& j) {
    return Codec<T>::decode(j);
}

template <class T>
Json encode(const T& v) {
    return Codec<T>::encode(v);
}

// ---- Object fields ---------------------------------------------------------------------------------

// Throws DecodeError unless `j` is an object; every record reader starts with it.
void expectObject(const Json& j, std::string_view what);

// Required field: present, not null, of its type.
template <class T>
T required(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) throw DecodeError(std::string("missing \"") + key + "\"");
    try {
        return Codec<T>::decode(*it);
    } catch (const DecodeError& e) {
        throw DecodeError(std::string("\"") + key + "\": " + e.what());
    }
}

// Optional field: a missing key and null both give absent; a present value must read.
template <class T>
std::optional<T> optional(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    try {
        return Codec<T>::decode(*it);
    } catch (const DecodeError& e) {
        throw DecodeError(std::string("\"") + key + "\": " + e.what());
    }
}

template <class T>
void put(Json& obj, const char* key, const T& value) {
    obj[key] = Codec<T>::encode(value);
}

template <class T>
void put(Json& obj, const char* key, const std::optional<T>& value) {
    if (value) obj[key] = Codec<T>::encode(*value);
}

// ---- Text ------------------------------------------------------------------------------------------

// Compact output, keys sorted, UTF-8 written as is, "/" unescaped. Throws EncodeError on invalid UTF-8.
std::string dump(const Json& j);

// Pretty output (two-space indent) with the same rules, for files a person may read.
std::string dumpPretty(const Json& j);

// Parses one JSON text (UTF-8, strictly); no value when it is not JSON. Never throws on bad input.
std::optional<Json> parse(std::string_view text);

// Encodes a record straight to compact text.
template <class T>
std::string encodeText(const T& value) {
    return dump(Codec<T>::encode(value));
}

// Decodes a record from JSON text; DecodeError when it is not JSON or does not read.
template <class T>
T decodeText(std::string_view text) {
    auto j = parse(text);
    if (!j) throw DecodeError("not JSON");
    return Codec<T>::decode(*j);
}

} // namespace ov::json
