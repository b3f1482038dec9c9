#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// Lays the tiles of a panel out on a grid 8 columns wide that grows downward, and converts between grid
// cells and the normalized rectangles saved in TileLayout.
struct TileGrid {
    TileGrid() = delete;

    static constexpr std::int64_t columns = 8;
    static constexpr std::int64_t minRows = 6;
    static constexpr std::int64_t maxSpan = 8;
    static constexpr double gap = 0.008;

    struct Span {
        std::int64_t cs = 0;
        std::int64_t rs = 0;

        bool hidden() const { return cs <= 0 || rs <= 0; }
        bool operator==(const Span&) const = default;
    };

    struct Pin {
        std::int64_t c = 0;
        std::int64_t r = 0;

        bool operator==(const Pin&) const = default;
    };

    struct Cell {
        std::int64_t c = 0;
        std::int64_t r = 0;
        std::int64_t cs = 0;
        std::int64_t rs = 0;

        bool operator==(const Cell&) const = default;
    };

    // A saved rectangle read back as a requested position and size.
    struct Placement {
        Pin pin;
        Span span;

        bool operator==(const Placement&) const = default;
    };

    // Fractions of the panel.
    struct Rect {
        double x = 0;
        double y = 0;
        double w = 0;
        double h = 0;

        bool operator==(const Rect&) const = default;
    };

    static Span defaultSpan(bool isWidget) { return isWidget ? Span{4, 4} : Span{2, 2}; }

    // Pinned tiles claim their places first (the priority tile before the others); the rest, and pins
    // that cannot be honoured, go to the first free place from the top left. Spans wider than the grid
    // are narrowed to it, and row spans to 16 rows, the most cellFromNormalized gives.
    static std::map<std::string, Cell> pack(const std::vector<std::string>& order,
                                            const std::map<std::string, Span>& spans,
                                            const std::map<std::string, Pin>& pins,
                                            const std::optional<std::string>& priorityId = std::nullopt);
    static std::int64_t rows(const std::map<std::string, Cell>& cells);

    static Placement cellFromNormalized(double x, double y, double w, double h, std::int64_t savedRows);
    static std::int64_t savedRows(const std::vector<double>& heights);
    static Rect normalized(const Cell& cell, std::int64_t rows);
};

} // namespace ov
