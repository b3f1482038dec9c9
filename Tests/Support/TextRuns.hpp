#pragma once

// Long runs of text for the tests of the text rules: repeated units and runs of combining marks.

#include <cstddef>
#include <string>
#include <string_view>

namespace ov::test {

// `unit` written `n` times.
inline std::string repeated(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        out += unit;
    return out;
}

// n combining acute accents (U+0301, canonical combining class 230).
inline std::string marks(std::size_t n) {
    return repeated("\xCC\x81", n);
}

} // namespace ov::test
