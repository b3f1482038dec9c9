#pragma once

// Text lookup by catalog key in the current language, with "{name}" placeholders. Every text the station
// shows is looked up at the moment it is built, so a language switch reaches whatever is built afterwards.

#include "OVLocale/AppLocale.hpp"
#include "OVLocale/Catalogs.hpp"

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct L10n {
    L10n() = delete;

    // One placeholder value: "{name}" in the text becomes `value`.
    struct Arg {
        std::string_view name;
        std::string_view value;
    };

    // The language of every lookup; on first access the best match of the system's preferred languages.
    // Read and written whole, from any thread. A plain write notifies nobody: LocaleSwitch does that.
    static AppLocale current();
    static void setCurrent(AppLocale locale);

    // The six catalogs in `AppLocale::allCases` order, all built on the first call and never changed.
    static const std::array<const CatalogDictionary*, 6>& catalogs();

    // The key's text in the current language, else in English, else the key itself.
    static std::string t(std::string_view key);
    // As above with the placeholders filled (see `fill`).
    static std::string t(std::string_view key, std::span<const Arg> args);
    static std::string t(std::string_view key, std::initializer_list<Arg> args);

    // The text in `current`, else in `fallback`, else the key; views into the dictionaries or the key.
    static std::string_view resolve(const CatalogDictionary& current, const CatalogDictionary& fallback,
                                    std::string_view key);

    // One left-to-right pass over `text`: each "{name}" that names an argument is replaced by its value
    // and every other character is copied. Inserted values are never scanned again, so a show name typed
    // as "{n}" stays as typed whatever the other arguments are. Unknown placeholders stay, braces
    // included; arguments that name no placeholder are ignored; a placeholder used twice is filled twice.
    // With two arguments of one name the first wins.
    static std::string fill(std::string_view text, std::span<const Arg> args);

    // The most characters (code points) of one outside value `isolated` keeps.
    static constexpr std::size_t longestValue = 2000;

    // A value from outside (a device, role, show or file name, an error text) made fit to stand in a
    // sentence or a row: its line breaks and tabs become spaces, its direction controls (embeddings,
    // overrides and isolates, U+202A-U+202E and U+2066-U+2069) are left out, it is cut to `limit`
    // characters (with "…" after them), and the whole stands in a first-strong isolate (U+2068 ... U+2069),
    // so that neither its own direction nor an override in it can reorder the words around it. The same
    // as the desktop's `isolatedText`, for a UTF-8 value on its way into a placeholder.
    static std::string isolated(std::string_view value, std::size_t limit = longestValue);

    // The system's preferred languages, most preferred first: the entries of LANGUAGE (a colon list),
    // then the message locale (the first set of LC_ALL, LC_MESSAGES and LANG). Codeset and modifier are
    // stripped ("de_DE.UTF-8@euro" gives "de_DE"); "C" and "POSIX" name no language.
    static std::vector<std::string> systemPreferredLanguages();
};

} // namespace ov
