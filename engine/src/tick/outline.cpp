#include "tick/outline.h"

#include <array>
#include <cmath>

namespace quillorn {

namespace {

struct Bounds {
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0; // offsets, grid units
    bool empty = true;
};

constexpr std::array<Bounds, gen::kBlockTypeCount> makeBounds() {
    std::array<Bounds, gen::kBlockTypeCount> all{};
    for (std::size_t t = 0; t < gen::kBlockTypeCount; ++t) {
        const gen::BlockInfo& info = gen::kBlocks[t];
        Bounds& b = all[t];
        for (uint64_t i = 0; i < info.outlineCount; ++i) {
            const double x = info.outline[i].x, y = info.outline[i].y;
            if (b.empty || x < b.minX) b.minX = x;
            if (b.empty || x > b.maxX) b.maxX = x;
            if (b.empty || y < b.minY) b.minY = y;
            if (b.empty || y > b.maxY) b.maxY = y;
            b.empty = false;
        }
    }
    return all;
}

constexpr std::array<Bounds, gen::kBlockTypeCount> kBounds = makeBounds();

// Why the box test agrees with the edge walk. Adding the block's position is
// monotonic, so the box of the placed points is the box of the offsets placed.
// - py >= maxY: no point lies above py, no edge counts. py < minY: every point
//   does, again no edge counts.
// - An edge that counts has py between its ends, so its crossing lies between xi
//   and xj, off by at most a few rounding errors: a unit in the last place of x
//   and a few of |xj - xi|. The slack on x is far beyond that. px at or right of
//   the box (plus slack): no crossing lies right of px. px left of it: every
//   counted edge is crossed, and a closed polygon has an even number of edges with
//   exactly one end above py.
constexpr double kSlack = 1e-13; // relative to |x| + 1

} // namespace

bool outlineBox(const Block& block, OutlineBox& box) {
    const Bounds& b = kBounds[static_cast<std::size_t>(block.type)];
    if (b.empty || !std::isfinite(block.x) || !std::isfinite(block.y)) return false;
    const double minX = block.x + b.minX, maxX = block.x + b.maxX;
    const double slack = kSlack * (std::fabs(minX) + std::fabs(maxX) + 1.0);
    box = {minX - slack, maxX + slack, block.y + b.minY, block.y + b.maxY};
    return true;
}

bool insideOutline(const Block& block, double px, double py) {
    OutlineBox box;
    if (!outlineBox(block, box) || !box.holds(px, py)) return false;
    const gen::BlockInfo& info = gen::kBlocks[static_cast<std::size_t>(block.type)];
    const auto n = static_cast<std::size_t>(info.outlineCount);
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = block.x + static_cast<double>(info.outline[i].x);
        const double yi = block.y + static_cast<double>(info.outline[i].y);
        const double xj = block.x + static_cast<double>(info.outline[j].x);
        const double yj = block.y + static_cast<double>(info.outline[j].y);
        if ((yi > py) != (yj > py) && (py - yi) * (xj - xi) / (yj - yi) + xi > px) inside = !inside;
    }
    return inside;
}

bool firstCrossing(const Block& block, double sx, double sy, double dx, double dy, double& t) {
    const gen::BlockInfo& info = gen::kBlocks[static_cast<std::size_t>(block.type)];
    const auto n = static_cast<std::size_t>(info.outlineCount);
    bool found = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double ax = block.x + static_cast<double>(info.outline[j].x);
        const double ay = block.y + static_cast<double>(info.outline[j].y);
        const double ex = block.x + static_cast<double>(info.outline[i].x) - ax;
        const double ey = block.y + static_cast<double>(info.outline[i].y) - ay;
        // start + t d = a + u e, solved with cross products.
        const double denom = dx * ey - dy * ex;
        if (denom == 0.0) continue; // parallel
        const double wx = ax - sx, wy = ay - sy;
        const double tc = (wx * ey - wy * ex) / denom;
        const double u = (wx * dy - wy * dx) / denom;
        if (tc >= 0.0 && tc <= 1.0 && u >= 0.0 && u <= 1.0 && (!found || tc < t)) {
            t = tc;
            found = true;
        }
    }
    return found;
}

} // namespace quillorn
