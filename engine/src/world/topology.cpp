// What a change of links around one slot sets off: events, chains, the routing
// crossfade, power and voices.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::onTopologyChanged(int slot, const std::bitset<kMaxBlocks>& oldRow) {
    const ConnectionGraph::Row& row = graph.links[slot];
    const uint32_t id = blocks[slot].id; // a removed block's id is still in its slot
    for (int i = 0; i < activeCount; ++i) {
        const int c = active[i];
        if (oldRow[c] == row[c]) continue;
        log(row[c] ? Event::Type::Connect : Event::Type::Disconnect, id, blocks[c].id);
    }
    chains.rebuild(blocks, graph, active, activeCount);
    routingChanged = true;
    recomputeStaticPower();
    for (int i = 0; i < activeCount; ++i) refreshVoices(active[i]);
    releaseStageNotes();
}

} // namespace quillorn
