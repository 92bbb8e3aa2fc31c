#include "tick/outline.h"

namespace quillorn {

bool insideOutline(const Block& block, double px, double py) {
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

} // namespace quillorn
