#include "quillorn/block_grid.h"

#include "tick/outline.h"

#include <cmath>

namespace quillorn {

namespace {

int64_t cellOf(double v) { return dmath::truncToI64(std::floor(v / BlockGrid::kCell)); }

int bucketOfCell(int64_t cx, int64_t cy) {
    const uint64_t h = static_cast<uint64_t>(cx) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(cy) * 0xc2b2ae3d27d4eb4full;
    return static_cast<int>(h >> (64 - BlockGrid::kBucketBits));
}

} // namespace

int BlockGrid::bucketOf(double x, double y) { return bucketOfCell(cellOf(x), cellOf(y)); }

void BlockGrid::build(const std::array<Block, kMaxBlocks>& blocks, const uint16_t* order, int count) {
    usable = false;
    start.fill(0);
    std::array<int16_t, kBuckets> last; // the slot last listed in each bucket
    // Pass 0 boxes and counts, pass 1 fills; a block spanning two cells of one
    // bucket is listed there once.
    for (int pass = 0; pass < 2; ++pass) {
        last.fill(-1);
        std::array<uint16_t, kBuckets + 1> cursor = start;
        for (int i = 0; i < count; ++i) {
            const int slot = order[i];
            if (pass == 0 && !outlineBox(blocks[slot], boxes[slot])) boxes[slot] = {1.0, 0.0, 1.0, 0.0}; // holds nothing
            const OutlineBox& box = boxes[slot];
            if (!(box.minX <= box.maxX)) continue;
            const int64_t x0 = cellOf(box.minX), x1 = cellOf(box.maxX);
            const int64_t y0 = cellOf(box.minY), y1 = cellOf(box.maxY);
            // Boxes are at most a few units wide; one spanning more cells lies so far out
            // that its coordinates are coarser than the cells: not gridded.
            if (static_cast<uint64_t>(x1) - static_cast<uint64_t>(x0) > 2 || static_cast<uint64_t>(y1) - static_cast<uint64_t>(y0) > 2) return;
            for (int64_t cy = y0; cy <= y1; ++cy) {
                for (int64_t cx = x0; cx <= x1; ++cx) {
                    const int b = bucketOfCell(cx, cy);
                    if (last[b] == slot) continue;
                    last[b] = static_cast<int16_t>(slot);
                    if (pass == 0) ++start[b + 1];
                    else entries[cursor[b]++] = static_cast<uint16_t>(slot);
                }
            }
        }
        if (pass == 0)
            for (int b = 0; b < kBuckets; ++b) start[b + 1] = static_cast<uint16_t>(start[b + 1] + start[b]);
    }
    usable = true;
}

} // namespace quillorn
