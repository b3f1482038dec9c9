#include "OVDomain/TileGrid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ov {

namespace {

constexpr std::int64_t kMaxPinRow = 512;
constexpr std::int64_t kMaxRowSpan = 16;

// Rounds half up by adding 0.5 and truncating. NaN reads as 0 and values beyond the 64-bit range are
// held at its ends, so a corrupt saved layout cannot reach undefined behaviour.
std::int64_t roundHalfUp(double v) {
    double t = std::trunc(v + 0.5);
    if (std::isnan(t)) return 0;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (t >= limit) return std::numeric_limits<std::int64_t>::max();
    if (t < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

class Occupancy {
public:
    bool isFree(std::int64_t c, std::int64_t r, std::int64_t cs, std::int64_t rs) const {
        const std::uint8_t mask = maskFor(c, cs);
        for (std::int64_t row = r; row < r + rs; ++row) {
            if (row >= static_cast<std::int64_t>(rows_.size())) return true; // rows beyond the end are free
            if (rows_[static_cast<std::size_t>(row)] & mask) return false;
        }
        return true;
    }

    void mark(std::int64_t c, std::int64_t r, std::int64_t cs, std::int64_t rs) {
        if (static_cast<std::int64_t>(rows_.size()) < r + rs)
            rows_.resize(static_cast<std::size_t>(r + rs), 0);
        const std::uint8_t mask = maskFor(c, cs);
        for (std::int64_t row = r; row < r + rs; ++row)
            rows_[static_cast<std::size_t>(row)] |= mask;
    }

private:
    static std::uint8_t maskFor(std::int64_t c, std::int64_t cs) {
        return static_cast<std::uint8_t>(((1u << cs) - 1u) << c);
    }

    std::vector<std::uint8_t> rows_; // one bit per column
};

} // namespace

std::map<std::string, TileGrid::Cell> TileGrid::pack(const std::vector<std::string>& order,
                                                     const std::map<std::string, Span>& spans,
                                                     const std::map<std::string, Pin>& pins,
                                                     const std::optional<std::string>& priorityId) {
    struct Tile {
        const std::string* id;
        Span span;
        const Pin* pin;
    };
    std::vector<Tile> visible;
    visible.reserve(order.size());
    for (const auto& id : order) {
        auto s = spans.find(id);
        if (s == spans.end() || s->second.hidden()) continue;
        // A span wider than the grid could never be placed; narrow it to the grid. A row span is held to
        // the tallest tile a saved layout can name, so that row + span stays far from overflow and the
        // occupancy grid cannot be asked for more rows than memory holds.
        Span span{std::min(s->second.cs, maxSpan), std::min(s->second.rs, kMaxRowSpan)};
        auto p = pins.find(id);
        visible.push_back({&id, span, p == pins.end() ? nullptr : &p->second});
    }

    std::vector<const Tile*> pinned;
    for (const auto& tile : visible)
        if (tile.pin) pinned.push_back(&tile);
    if (priorityId) {
        auto it =
            std::find_if(pinned.begin(), pinned.end(), [&](const Tile* t) { return *t->id == *priorityId; });
        if (it != pinned.end()) std::rotate(pinned.begin(), it, it + 1);
    }

    std::map<std::string, Cell> placed;
    Occupancy grid;
    for (const Tile* tile : pinned) {
        const auto [cs, rs] = tile->span;
        const std::int64_t column = std::max<std::int64_t>(std::min(tile->pin->c, columns - cs), 0);
        const std::int64_t row = std::clamp<std::int64_t>(tile->pin->r, 0, kMaxPinRow);
        if (column + cs > columns || !grid.isFree(column, row, cs, rs)) continue;
        grid.mark(column, row, cs, rs);
        placed.emplace(*tile->id, Cell{column, row, cs, rs});
    }

    for (const auto& tile : visible) {
        if (placed.contains(*tile.id)) continue;
        const auto [cs, rs] = tile.span;
        for (std::int64_t r = 0;; ++r) {
            std::int64_t found = -1;
            for (std::int64_t c = 0; c <= columns - cs; ++c)
                if (grid.isFree(c, r, cs, rs)) {
                    found = c;
                    break;
                }
            if (found < 0) continue;
            grid.mark(found, r, cs, rs);
            placed.emplace(*tile.id, Cell{found, r, cs, rs});
            break;
        }
    }
    return placed;
}

std::int64_t TileGrid::rows(const std::map<std::string, Cell>& cells) {
    std::int64_t rows = minRows;
    for (const auto& [id, cell] : cells)
        rows = std::max(rows, cell.r + cell.rs);
    return rows;
}

TileGrid::Placement TileGrid::cellFromNormalized(double x, double y, double w, double h,
                                                 std::int64_t savedRows) {
    const double s = static_cast<double>(savedRows);
    Placement out;
    out.span.cs = std::clamp<std::int64_t>(roundHalfUp((w + gap) * columns), 1, maxSpan);
    out.span.rs = std::clamp<std::int64_t>(roundHalfUp((h + gap) * s), 1, kMaxRowSpan);
    out.pin.c = std::clamp<std::int64_t>(roundHalfUp(x * columns), 0, columns - 1);
    out.pin.r = std::max<std::int64_t>(roundHalfUp(y * s), 0);
    return out;
}

std::int64_t TileGrid::savedRows(const std::vector<double>& heights) {
    std::optional<double> smallest;
    for (double h : heights)
        if (h > 0.001 && (!smallest || h < *smallest)) smallest = h;
    if (!smallest || !(*smallest > 0)) return minRows;
    return std::max<std::int64_t>(roundHalfUp(1.0 / (*smallest + gap)), 1);
}

TileGrid::Rect TileGrid::normalized(const Cell& cell, std::int64_t rows) {
    // Rows come from rows(of:), never below minRows; a zero would divide by zero.
    const double r = static_cast<double>(std::max<std::int64_t>(rows, 1));
    const double c = static_cast<double>(columns);
    return {static_cast<double>(cell.c) / c, static_cast<double>(cell.r) / r,
            std::max(static_cast<double>(cell.cs) / c - gap, 0.01),
            std::max(static_cast<double>(cell.rs) / r - gap, 0.01)};
}

} // namespace ov
