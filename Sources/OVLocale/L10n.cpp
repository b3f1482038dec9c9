#include "OVLocale/L10n.hpp"

#include <atomic>
#include <cstdlib>
#include <utility>

namespace ov {

namespace {

constexpr int kUnset = -1;

// The current locale's case, or kUnset until first read or written.
std::atomic<int> gCurrent{kUnset};

// The language part of a locale name: codeset and modifier stripped; empty for "C", "POSIX" or nothing.
std::string languageOfLocaleName(std::string_view name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") return {};
    return std::string(name);
}

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

} // namespace

AppLocale L10n::current() {
    int value = gCurrent.load(std::memory_order_acquire);
    if (value == kUnset) {
        const int matched = static_cast<int>(AppLocale::match(systemPreferredLanguages()).index());
        // A write that came first wins over the default.
        if (gCurrent.compare_exchange_strong(value, matched, std::memory_order_acq_rel)) value = matched;
    }
    return AppLocale::allCases[static_cast<std::size_t>(value)];
}

void L10n::setCurrent(AppLocale locale) {
    gCurrent.store(static_cast<int>(locale.index()), std::memory_order_release);
}

const std::array<const CatalogDictionary*, 6>& L10n::catalogs() {
    static const std::array<const CatalogDictionary*, 6> all{&CatalogEN::strings(), &CatalogHE::strings(),
                                                             &CatalogES::strings(), &CatalogFR::strings(),
                                                             &CatalogDE::strings(), &CatalogRU::strings()};
    return all;
}

std::string_view L10n::resolve(const CatalogDictionary& current, const CatalogDictionary& fallback,
                               std::string_view key) {
    if (auto it = current.find(key); it != current.end()) return it->second;
    if (auto it = fallback.find(key); it != fallback.end()) return it->second;
    return key;
}

namespace {

// The text in the current language, else English, else the key; no copy.
std::string_view lookup(std::string_view key) {
    const auto& all = L10n::catalogs();
    // Read once: a lookup that meets a switch gives a whole text of one language.
    const AppLocale locale = L10n::current();
    return L10n::resolve(*all[locale.index()], *all[AppLocale::fallback.index()], key);
}

} // namespace

namespace {

// The code point that starts at `text[i]` and its length in bytes; a byte that starts no well-formed
// sequence stands for itself (it is copied as it is, and nothing of it is taken for a control).
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    if (length == 0 || i + length > text.size()) return {0xFFFD, 1};
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    return {c, length};
}

bool isDirectionControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isBreakOrTab(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\t' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

} // namespace

std::string L10n::isolated(std::string_view value, std::size_t limit) {
    std::string out = "\u2068";
    std::size_t kept = 0;
    bool cut = false;
    for (std::size_t i = 0; i < value.size();) {
        const auto [c, length] = codePointAt(value, i);
        if (isDirectionControl(c)) {
            i += length;
            continue;
        }
        if (kept == limit) {
            cut = true;
            break;
        }
        if (isBreakOrTab(c)) {
            // "\r\n" is one break, so one space.
            if (c == U'\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
            out += ' ';
        } else {
            out.append(value.substr(i, length));
        }
        ++kept;
        i += length;
    }
    if (cut) out += "\u2026";
    out += "\u2069";
    return out;
}

std::string L10n::t(std::string_view key) {
    return std::string(lookup(key));
}

std::string L10n::t(std::string_view key, std::span<const Arg> args) {
    return fill(lookup(key), args);
}

std::string L10n::t(std::string_view key, std::initializer_list<Arg> args) {
    return fill(lookup(key), std::span<const Arg>(args.begin(), args.size()));
}

std::string L10n::fill(std::string_view text, std::span<const Arg> args) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0; // text before this has been written to `out`
    std::size_t at = text.find('{');
    while (at != std::string_view::npos) {
        const std::size_t close = text.find('}', at + 1);
        if (close == std::string_view::npos) break;
        const std::string_view name = text.substr(at + 1, close - at - 1);
        const Arg* match = nullptr;
        for (const Arg& arg : args)
            if (arg.name == name) {
                match = &arg;
                break;
            }
        if (match) {
            out.append(text.substr(copied, at - copied));
            out.append(match->value);
            copied = close + 1;
            at = text.find('{', copied);
        } else {
            // Not a placeholder we fill: the brace stays, and a later "{" may still open one ("{{n}").
            at = text.find('{', at + 1);
        }
    }
    out.append(text.substr(copied));
    return out;
}

std::vector<std::string> L10n::systemPreferredLanguages() {
    std::vector<std::string> languages;
    std::string_view list = environment("LANGUAGE");
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        if (std::string language = languageOfLocaleName(list.substr(0, colon)); !language.empty())
            languages.push_back(std::move(language));
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    // The first of these that is set is the message locale; the later ones do not count then.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string_view value = environment(name);
        if (value.empty()) continue;
        if (std::string language = languageOfLocaleName(value); !language.empty())
            languages.push_back(std::move(language));
        break;
    }
    return languages;
}

} // namespace ov
