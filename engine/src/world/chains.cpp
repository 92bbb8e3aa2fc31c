// Audio chains: the linked sound blocks in the order the renderer walks them.
#include "quillorn/links.h"

namespace quillorn {

void Chains::rebuild(const std::array<Block, kMaxBlocks>& /*blocks*/, const ConnectionGraph& /*graph*/,
                     const std::array<uint16_t, kMaxBlocks>& /*active*/, int /*activeCount*/) {
}

} // namespace quillorn
