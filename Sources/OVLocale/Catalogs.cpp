#include "OVLocale/Catalogs.hpp"

namespace ov::detail {

CatalogDictionary buildCatalogDictionary(std::span<const CatalogEntry> table) {
    CatalogDictionary dictionary;
    // Room for every pair up front: the build never rehashes.
    dictionary.reserve(table.size());
    for (const CatalogEntry& entry : table)
        dictionary.emplace(entry.key, entry.text);
    return dictionary;
}

} // namespace ov::detail
