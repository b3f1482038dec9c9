#pragma once

// Helpers for tests that pin the wire form: golden JSON texts written out by hand, and the wire texts
// of enumerations.

#include "OVFoundation/Json.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ov::testing {

// The end that decodes a frame: the station decodes what clients send, a client what the server sends.
enum class Side { client, server };

// A golden text as the codec writes it: the white space between tokens dropped, everything inside
// strings kept as written. The goldens are laid out for reading; the comparison is byte for byte.
inline std::string compactJson(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

template <class E>
struct WireText {
    E value;
    std::string_view text;
};

// Pins an enumeration's wire texts. `rows` lists every member in declaration order with its text as the
// protocol spells it; `refused` are near misses that must not read.
template <class E>
void expectWireTexts(const std::vector<WireText<E>>& rows, const std::vector<std::string_view>& refused) {
    const auto all = json::enumAllCases<E>();
    ASSERT_EQ(all.size(), rows.size()) << "the table must list every member";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& [value, text] = rows[i];
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(static_cast<std::size_t>(value), i) << "members in declaration order";
        EXPECT_EQ(all[i], value);
        EXPECT_EQ(json::enumString(value), text);
        EXPECT_EQ(json::enumFromString<E>(text), value);
        const std::string quoted = "\"" + std::string(text) + "\"";
        EXPECT_EQ(json::encodeText(value), quoted);
        EXPECT_EQ(json::decodeText<E>(quoted), value);
    }
    for (auto text : refused) {
        SCOPED_TRACE(std::string(text));
        EXPECT_FALSE(json::enumFromString<E>(text));
        EXPECT_THROW(json::decodeText<E>("\"" + std::string(text) + "\""), json::DecodeError);
    }
}

} // namespace ov::testing
