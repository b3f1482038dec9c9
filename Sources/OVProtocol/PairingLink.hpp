#pragma once

// The link a crew device scans from the station's QR code:
// orvanta2://join?host=<ipv4>&port=<control port>[&pin=<key pin>][&code=<pairing code>][&name=<show name>]

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

struct PairingLink {
    static constexpr std::string_view scheme = "orvanta2";
    static constexpr std::string_view action = "join";

    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> pin;
    std::optional<std::string> code;
    std::optional<std::string> showName;

    bool operator==(const PairingLink&) const = default;

    // The link's URL text; absent when a field is not valid UTF-8 text, which no link can carry.
    std::optional<std::string> url() const;

    // Reads a link back; absent when the text is not a URL or not a valid pairing link. The scheme and host
    // compare exactly; duplicate items: the last wins, and an item without "=" removes its name; "+" is a
    // plus sign, never a space.
    static std::optional<PairingLink> fromUrl(std::string_view url);
};

} // namespace ov
