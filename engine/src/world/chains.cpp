// Audio chains: the linked sound blocks in the order the renderer walks them.
//
// Depth first from each root in active-list order: from a block to its oldest
// linked partner not yet walked, back-tracking when there is none. Controllers,
// logic, power effects, listeners and modulators never enter a chain; power
// sources, gates, voids and prisms have no links the walk follows and form chains
// of one.
#include "quillorn/links.h"

#include "world/bits.h"

namespace quillorn {

namespace {

using Row = ConnectionGraph::Row;

bool joinsChains(const Block& b) {
    switch (gen::kBlocks[static_cast<std::size_t>(b.type)].kind) {
    case gen::BlockKind::PowerEffect:
    case gen::BlockKind::Logic:
    case gen::BlockKind::Controller:
    case gen::BlockKind::Listener:
    case gen::BlockKind::Modulator: return false;
    default: return true;
    }
}

} // namespace

void Chains::rebuild(const std::array<Block, kMaxBlocks>& blocks, const ConnectionGraph& graph,
                     const std::array<uint16_t, kMaxBlocks>& active, int activeCount) {
    chainCount = 0;
    chainOf = noChains();
    // The slots that may enter a chain, and where each stands in the active list.
    Row open;
    std::array<int16_t, kMaxBlocks> listPos{};
    for (int i = 0; i < activeCount; ++i) {
        listPos[active[i]] = static_cast<int16_t>(i);
        if (joinsChains(blocks[active[i]])) open.set(active[i]);
    }
    std::array<uint16_t, kMaxBlocks> stack;
    int stackSize = 0;
    int length = 0; // entries of order in use

    for (int r = 0; r < activeCount; ++r) {
        const int root = active[r];
        if (!open[root]) continue; // walked already, or never in a chain
        const int c = chainCount++;
        chainStart[c] = static_cast<uint16_t>(length);
        open.reset(root);
        order[length++] = static_cast<uint16_t>(root);
        stack[stackSize++] = static_cast<uint16_t>(root);

        while (stackSize > 0) {
            const int top = stack[stackSize - 1];
            const Row candidates = graph.links[top] & open;
            if (candidates.none()) {
                --stackSize;
                continue;
            }
            // The oldest link; on equal ages the first in list order.
            int next = -1;
            uint32_t nextAge = 0;
            forEachSetBit(candidates, [&](int s) {
                const uint32_t a = graph.ageOf(top, s);
                if (next < 0 || a < nextAge || (a == nextAge && listPos[s] < listPos[next])) {
                    next = s;
                    nextAge = a;
                }
            });
            open.reset(next);
            order[length++] = static_cast<uint16_t>(next);
            stack[stackSize++] = static_cast<uint16_t>(next);
        }

        chainLength[c] = static_cast<uint16_t>(length - chainStart[c]);
        for (int i = chainStart[c]; i < length; ++i) chainOf[order[i]] = static_cast<int16_t>(c);
    }
}

} // namespace quillorn
