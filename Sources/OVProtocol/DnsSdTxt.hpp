#pragma once

// The TXT entries of the station's DNS-SD service: what the server's advertiser publishes is what the
// station's own browser reads back.

#include <string>
#include <string_view>

namespace ov::dns_sd {

// A TXT entry "key=value", cut to the 255 bytes DNS allows for one string without splitting a UTF-8
// sequence: a longer entry would make the daemon refuse the whole service.
std::string txtEntry(std::string_view key, std::string_view value);

} // namespace ov::dns_sd
