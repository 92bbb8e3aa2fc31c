// A hash grid over the outlines of the blocks that particles can strike, rebuilt
// at every particle pass, so each particle is tested only against the blocks whose
// outline box holds it instead of against every block.
//
// It changes no result: a block can take a particle only when the particle lies
// inside its outline, hence inside its box; each bucket lists its blocks in the
// order the particle test visits them (last added first); and a world whose boxes
// do not fit the grid (positions so large that a box spans many cells) is not
// gridded, leaving the caller to test every block.
#pragma once

#include "quillorn/block.h"

#include <array>
#include <cstdint>

namespace quillorn {

// The box of a placed outline, grid units: a point outside it is outside the
// outline (tick/outline.cpp says why).
struct OutlineBox {
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    bool holds(double x, double y) const { return y >= minY && y < maxY && x >= minX && x < maxX; }
};

struct BlockGrid {
    static constexpr int kBucketBits = 10;
    static constexpr int kBuckets = 1 << kBucketBits;
    static constexpr double kCell = 4.0; // grid units: outlines span at most 4
    static constexpr int kMaxCellsPerBlock = 9;

    std::array<OutlineBox, kMaxBlocks> boxes{};      // by slot
    std::array<uint16_t, kBuckets + 1> start{};      // bucket b lists entries [start[b], start[b + 1])
    std::array<uint16_t, kMaxBlocks * kMaxCellsPerBlock> entries{}; // slots
    bool usable = false;

    // Grids the slots `order[0 .. count - 1]`, in that order within each bucket.
    void build(const std::array<Block, kMaxBlocks>& blocks, const uint16_t* order, int count);
    // The bucket of the cell holding a point.
    static int bucketOf(double x, double y);
    // Whether a point lies in a slot's box (the exact outline test may still say no).
    bool inBox(int slot, double x, double y) const { return boxes[slot].holds(x, y); }
};

} // namespace quillorn
