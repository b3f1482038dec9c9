#include "OVProtocol/DnsSdTxt.hpp"

#include <cstddef>

namespace ov::dns_sd {

namespace {

constexpr std::size_t kTxtStringMax = 255;

} // namespace

std::string txtEntry(std::string_view key, std::string_view value) {
    std::string entry;
    entry.reserve(key.size() + 1 + value.size());
    entry.append(key).append("=").append(value);
    if (entry.size() <= kTxtStringMax) return entry;
    std::size_t cut = kTxtStringMax;
    // Back up over continuation bytes to the lead byte of the sequence that would be split.
    while (cut > 0 && (static_cast<unsigned char>(entry[cut]) & 0xC0) == 0x80)
        --cut;
    entry.resize(cut);
    return entry;
}

} // namespace ov::dns_sd
