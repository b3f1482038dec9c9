#include "OVProtocol/PairingLink.hpp"

#include "OVFoundation/Text.hpp"

#include <map>

namespace ov {

namespace {

// URL character classes (RFC 3986), enough to build the link and to split any URL a device may scan.

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

enum class UrlPart { userinfo, regName, path, query };

bool isLiteralIn(UrlPart part, char c) {
    if (isUnreserved(c) || isSubDelim(c)) return true;
    switch (part) {
    case UrlPart::userinfo:
        return c == ':';
    case UrlPart::regName:
        return false;
    case UrlPart::path:
        return c == ':' || c == '@' || c == '/';
    case UrlPart::query:
        return c == ':' || c == '@' || c == '/' || c == '?';
    }
    return false;
}

// Every character is allowed in the part or starts a complete %XX escape.
bool isValidComponent(std::string_view s, UrlPart part) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) return false;
            i += 2;
        } else if (!isLiteralIn(part, s[i])) {
            return false;
        }
    }
    return true;
}

// Only called on text that passed isValidComponent.
std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Query text that reads back exactly: "&" always escaped since it ends an item, "=" escaped in names since it
// splits name from value; "+" stays literal (it is never read as a space), and so do "/" and "=" in values,
// which keeps a base64 pin readable in the link. ";" is escaped for parsers that still treat it as "&".
void appendQueryText(std::string& out, std::string_view s, bool isName) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : s) {
        bool literal = isLiteralIn(UrlPart::query, c) && c != '&' && c != ';' && !(isName && c == '=');
        if (literal) {
            out.push_back(c);
        } else {
            auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
}

// A value may end in a literal "?", so the first item is told by where the query starts, not by the last
// character written.
void appendItem(std::string& out, std::size_t queryStart, std::string_view name, std::string_view value) {
    if (out.size() > queryStart) out.push_back('&');
    appendQueryText(out, name, true);
    out.push_back('=');
    appendQueryText(out, value, false);
}

struct SplitUrl {
    std::string_view scheme;
    std::optional<std::string_view> host;
    std::optional<std::string_view> query;
};

// Splits a URL into the parts the link needs, refusing text that is not a URL: a scheme, then an optional
// authority (user info, host, digits-only port), a path, a query and a fragment, each of its allowed
// characters with well-formed escapes.
std::optional<SplitUrl> splitUrl(std::string_view url) {
    SplitUrl parts;
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(url[0])) return std::nullopt;
    parts.scheme = url.substr(0, colon);
    for (char c : parts.scheme)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    auto rest = url.substr(colon + 1);

    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        if (!isValidComponent(rest.substr(hash + 1), UrlPart::query)) return std::nullopt;
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = rest.substr(question + 1);
        if (!isValidComponent(*parts.query, UrlPart::query)) return std::nullopt;
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        auto authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            if (!isValidComponent(authority.substr(0, at), UrlPart::userinfo)) return std::nullopt;
            authority = authority.substr(at + 1);
        }
        std::string_view port;
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            for (char c : authority.substr(1, close - 1))
                if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return std::nullopt;
            parts.host = authority.substr(0, close + 1);
            auto after = authority.substr(close + 1);
            if (!after.empty() && after[0] != ':') return std::nullopt;
            port = after.empty() ? after : after.substr(1);
        } else {
            auto portColon = authority.find(':');
            parts.host = authority.substr(0, portColon);
            if (!isValidComponent(*parts.host, UrlPart::regName)) return std::nullopt;
            if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
        }
        for (char c : port)
            if (!isDigit(c)) return std::nullopt;
    }
    if (!isValidComponent(rest, UrlPart::path)) return std::nullopt;
    return parts;
}

// An optional "+", then decimal digits only (leading zeros allowed), 1 to 65535.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<std::string> PairingLink::url() const {
    auto valid = [](const std::optional<std::string>& s) { return !s || text::isValidUtf8(*s); };
    if (!text::isValidUtf8(host) || !valid(pin) || !valid(code) || !valid(showName)) return std::nullopt;

    std::string out;
    out.reserve(64 + host.size() + (pin ? pin->size() : 0) + (code ? code->size() : 0) +
                3 * (showName ? showName->size() : 0));
    out.append(scheme).append("://").append(action).append("?");
    const auto queryStart = out.size();
    appendItem(out, queryStart, "host", host);
    appendItem(out, queryStart, "port", std::to_string(port));
    if (pin) appendItem(out, queryStart, "pin", *pin);
    if (code) appendItem(out, queryStart, "code", *code);
    if (showName) appendItem(out, queryStart, "name", *showName);
    return out;
}

std::optional<PairingLink> PairingLink::fromUrl(std::string_view url) {
    auto parts = splitUrl(url);
    if (!parts) return std::nullopt;
    if (parts->scheme != scheme) return std::nullopt;
    if (parts->host != action) return std::nullopt;

    std::map<std::string, std::string, std::less<>> items;
    if (parts->query) {
        std::string_view query = *parts->query;
        while (true) {
            auto amp = query.find('&');
            auto item = query.substr(0, amp);
            if (auto eq = item.find('='); eq != std::string_view::npos)
                items.insert_or_assign(percentDecoded(item.substr(0, eq)),
                                       percentDecoded(item.substr(eq + 1)));
            else
                items.erase(percentDecoded(item));
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    auto item = [&](std::string_view name) -> std::optional<std::string> {
        auto it = items.find(name);
        if (it == items.end()) return std::nullopt;
        return it->second;
    };
    auto host = item("host");
    if (!host || host->empty()) return std::nullopt;
    auto portText = item("port");
    if (!portText) return std::nullopt;
    auto port = parsePort(*portText);
    if (!port) return std::nullopt;
    PairingLink link{std::move(*host), *port, item("pin"), item("code"), item("name")};

    // Texts from the link go on into JSON and the interface, which need valid UTF-8.
    auto valid = [](const std::optional<std::string>& s) { return !s || text::isValidUtf8(*s); };
    if (!text::isValidUtf8(link.host) || !valid(link.pin) || !valid(link.code) || !valid(link.showName))
        return std::nullopt;
    return link;
}

} // namespace ov
