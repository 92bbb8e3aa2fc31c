// Whether a point lies inside a block's outline, as particles and beams test it.
#pragma once

#include "quillorn/block.h"

namespace quillorn {

// Even-odd rule on the type's outline points (single-precision offsets widened and
// added to the block's position): an edge from point j to point i counts when
// exactly one of its ends lies above py (y > py), and is crossed when
// (py - yi) * (xj - xi) / (yj - yi) + xi > px. Inside when an odd number of edges
// is crossed. A type without outline points contains nothing.
bool insideOutline(const Block& block, double px, double py);

} // namespace quillorn
