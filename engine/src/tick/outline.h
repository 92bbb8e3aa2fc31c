// Whether a point lies inside a block's outline, and where a straight path first
// crosses it, as particles and beams test them.
#pragma once

#include "quillorn/block.h"
#include "quillorn/block_grid.h"

namespace quillorn {

// Even-odd rule on the type's outline points (single-precision offsets widened and
// added to the block's position): an edge from point j to point i counts when
// exactly one of its ends lies above py (y > py), and is crossed when
// (py - yi) * (xj - xi) / (yj - yi) + xi > px. Inside when an odd number of edges
// is crossed. A type without outline points contains nothing.
//
// A point outside outlineBox is answered without walking the edges; the box never
// answers differently from the edge walk.
bool insideOutline(const Block& block, double px, double py);

// The box outside which insideOutline is false; false (and no box) for a type
// without outline points or a position that is not finite, which contain nothing.
bool outlineBox(const Block& block, OutlineBox& box);

// The smallest t in [0, 1] at which the segment (sx, sy) + t (dx, dy) crosses an
// edge of the block's outline, the edge's own parameter also in [0, 1]; false when
// no edge is crossed. Edges parallel to the segment never cross.
bool firstCrossing(const Block& block, double sx, double sy, double dx, double dy, double& t);

} // namespace quillorn
