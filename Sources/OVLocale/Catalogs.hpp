#pragma once

// The six compiled-in catalogs. Their tables are generated at build time from the data files under
// Resources/Catalogs (one per language, the same keys in the same order); start-up reads no file.

#include "OVLocale/AppLocale.hpp"

#include <span>
#include <string_view>
#include <unordered_map>

namespace ov {

struct CatalogEntry {
    std::string_view key;
    std::string_view text;
};

// Key to display text. Both views point into the static tables, so they live as long as the process.
using CatalogDictionary = std::unordered_map<std::string_view, std::string_view>;

namespace detail {
// Indexed by the locale's case; defined in the generated source.
extern const std::span<const CatalogEntry> catalogTables[6];

// A dictionary with room for every pair, filled in table order; the first of two equal keys would stay,
// but the generator refuses such data before it gets here.
CatalogDictionary buildCatalogDictionary(std::span<const CatalogEntry> table);
} // namespace detail

template <AppLocale::Case C>
struct Catalog {
    Catalog() = delete;

    static constexpr AppLocale locale{C};

    // The pairs in the data file's order.
    static std::span<const CatalogEntry> table() { return detail::catalogTables[locale.index()]; }

    // Built on first use, safely when several threads ask at once, and never changed afterwards.
    static const CatalogDictionary& strings() {
        static const CatalogDictionary dictionary = detail::buildCatalogDictionary(table());
        return dictionary;
    }
};

using CatalogEN = Catalog<AppLocale::Case::en>;
using CatalogHE = Catalog<AppLocale::Case::he>;
using CatalogES = Catalog<AppLocale::Case::es>;
using CatalogFR = Catalog<AppLocale::Case::fr>;
using CatalogDE = Catalog<AppLocale::Case::de>;
using CatalogRU = Catalog<AppLocale::Case::ru>;

} // namespace ov
