// Links between block slots by proximity, with their ages.
//
// Roles by kind: hubs (audio sources, power sources, gates) link to the satellites
// they accept within the satellite's catchment; a modulator links to anything
// within its own; voids and prisms link only to modulators.
#include "quillorn/links.h"

namespace quillorn {

namespace {

using gen::BlockKind;

const gen::BlockInfo& infoOf(const Block& b) { return gen::kBlocks[static_cast<std::size_t>(b.type)]; }

// Whether a hub of this kind takes a satellite of that kind.
bool hubTakes(BlockKind hub, BlockKind satellite) {
    switch (hub) {
    case BlockKind::AudioSource:
        return satellite == BlockKind::PreEffect || satellite == BlockKind::PostEffect ||
               satellite == BlockKind::PowerEffect || satellite == BlockKind::Logic ||
               satellite == BlockKind::Controller || satellite == BlockKind::Listener;
    case BlockKind::PowerSource:
        return satellite == BlockKind::PowerEffect || satellite == BlockKind::Logic ||
               satellite == BlockKind::Controller;
    case BlockKind::Gate: return satellite == BlockKind::PowerEffect || satellite == BlockKind::Logic;
    default: return false;
    }
}

// Within a catchment c, the edge included.
bool within(const Block& a, const Block& b, float catchment) {
    const auto c = static_cast<double>(catchment);
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return c * c >= dx * dx + dy * dy;
}

} // namespace

bool ConnectionGraph::shouldConnect(const Block& a, const Block& b) {
    if (&a == &b || !a.inUse || !b.inUse) return false;
    const gen::BlockInfo& ia = infoOf(a);
    const gen::BlockInfo& ib = infoOf(b);
    if (ia.kind == BlockKind::Modulator) return within(a, b, ia.catchment);
    if (ib.kind == BlockKind::Modulator) return within(a, b, ib.catchment);
    if (hubTakes(ia.kind, ib.kind)) return within(a, b, ib.catchment);
    if (hubTakes(ib.kind, ia.kind)) return within(a, b, ia.catchment);
    return false;
}

void ConnectionGraph::clear() {
    for (Row& r : links) r.reset();
    for (auto& r : age) r.fill(0);
    ageCounter = 0;
}

void ConnectionGraph::link(int a, int b, bool on) {
    if (a == b) return;
    const int lo = a < b ? a : b;
    const int hi = a < b ? b : a;
    links[a].set(static_cast<std::size_t>(b), on);
    links[b].set(static_cast<std::size_t>(a), on);
    age[lo][hi] = on ? ++ageCounter : 0;
}

bool ConnectionGraph::touch(int a, int b) {
    if (a == b || !links[a][static_cast<std::size_t>(b)]) return false;
    age[a < b ? a : b][a < b ? b : a] = ++ageCounter;
    return true;
}

void ConnectionGraph::rebuildAll(const std::array<Block, kMaxBlocks>& blocks) {
    clear();
    for (int i = 0; i < kMaxBlocks; ++i) {
        if (!blocks[i].inUse) continue;
        for (int j = i + 1; j < kMaxBlocks; ++j)
            if (shouldConnect(blocks[i], blocks[j])) link(i, j, true);
    }
}

bool ConnectionGraph::updateSlot(const std::array<Block, kMaxBlocks>& blocks, int slot) {
    const Block& self = blocks[slot];
    bool changed = false;
    for (int i = 0; i < kMaxBlocks; ++i) {
        if (i == slot) continue;
        const bool want = self.inUse && shouldConnect(self, blocks[i]);
        if (want != links[slot][static_cast<std::size_t>(i)]) {
            link(slot, i, want);
            changed = true;
        }
    }
    return changed;
}

} // namespace quillorn
