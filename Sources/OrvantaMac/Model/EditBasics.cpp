/*
 * Picks swatch colours by wrapping around the shared palette, and cuts short element ids from
 * random UUIDs.
 */
#include "OrvantaMac/Model/EditBasics.hpp"

#include <QUuid>

namespace ov::edit {

std::string nextPaletteColor(std::string_view color) {
    for (std::size_t k = 0; k < palette.size(); ++k)
        if (palette[k] == color) return std::string(palette[(k + 1) % palette.size()]);
    return std::string(palette[0]);
}

// With ten colours, n = 12 gives index 2, "#F97316".
std::string paletteColor(std::size_t n) {
    return std::string(palette[n % palette.size()]);
}

std::string newElementId(std::string_view prefix) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return std::string(prefix) + uuid.left(8).toStdString();
}

} // namespace ov::edit
