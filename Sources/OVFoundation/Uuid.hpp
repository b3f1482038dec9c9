#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

// A random (version 4) UUID. Its text is the canonical 36-character form in upper-case hexadecimal,
// e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
class Uuid {
public:
    static Uuid random();
    // Accepts the 36-character hyphenated form in either letter case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    bool operator==(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

// Shorthand for the canonical text of a fresh random UUID.
std::string newUuidString();

} // namespace ov
