/*
 * Makes, reads and writes UUIDs as 16 bytes in text order. Both parse and string go byte by byte,
 * two hexadecimal digits each, and place the hyphens by position.
 */
#include "OVFoundation/Uuid.hpp"

#include "OVFoundation/Crypto.hpp"

namespace ov {

Uuid Uuid::random() {
    Uuid u;
    fillRandom(u.bytes_);
    // Keeps the low four random bits and sets the version to 4: 0xAB becomes 0x4B.
    u.bytes_[6] = static_cast<std::uint8_t>((u.bytes_[6] & 0x0F) | 0x40);
    // The top two bits become the variant 10, so this byte's first digit is 8, 9, A or B.
    u.bytes_[8] = static_cast<std::uint8_t>((u.bytes_[8] & 0x3F) | 0x80);
    return u;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool isHyphenAt(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}
} // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    std::size_t out = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isHyphenAt(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Each group has an even number of digits, so a pair starts at 34 at the latest and `i +
        // 1` stays inside the text.
        int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0 || isHyphenAt(i + 1)) return std::nullopt;
        u.bytes_[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return u;
}

std::string Uuid::string() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Byte indexes, not text positions: 4, 6, 8 and 10 bytes give hyphens at 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(digits[bytes_[i] >> 4]);
        s.push_back(digits[bytes_[i] & 0xF]);
    }
    return s;
}

std::string newUuidString() {
    return Uuid::random().string();
}

} // namespace ov
