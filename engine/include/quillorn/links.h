// Links between the block slots of one engine, and the audio chains they form.
//
// Blocks link to their neighbours by proximity alone; each link has an age (a
// larger age is a younger link). Chains group the linked sound blocks in the walk
// order the renderer runs them in.
#pragma once

#include "quillorn/block.h"

#include <array>
#include <bitset>
#include <cstdint>

namespace quillorn {

struct ConnectionGraph {
    using Row = std::bitset<kMaxBlocks>;

    // Bit j of row i: slot i is linked to slot j. Always symmetric, never i == i.
    std::array<Row, kMaxBlocks> links{};
    // Age of the link between i and j, kept at [min(i, j)][max(i, j)]; 0 unlinked.
    std::array<std::array<uint32_t, kMaxBlocks>, kMaxBlocks> age{};
    // Every new or renewed link raises this and takes its value.
    uint32_t ageCounter = 0;

    // The link rule: false for one slot with itself or a slot not in use.
    static bool shouldConnect(const Block& a, const Block& b);

    void clear();
    // on: link with a new, youngest age; off: unlink.
    void link(int a, int b, bool on);
    // Gives an existing link a new, youngest age; false (nothing changes) when the
    // two are not linked or are one slot.
    bool touch(int a, int b);
    // Links every pair of slots in use by the rule, from scratch, in slot order.
    void rebuildAll(const std::array<Block, kMaxBlocks>& blocks);
    // Brings the links of one slot in line with the rule (all off when the slot is
    // not in use); a link that stays keeps its age. True when any pair changed.
    bool updateSlot(const std::array<Block, kMaxBlocks>& blocks, int slot);

    bool linked(int a, int b) const { return links[a][b]; }
    uint32_t ageOf(int a, int b) const { return a < b ? age[a][b] : age[b][a]; }
};

struct Chains {
    // Slot numbers of all chains, chain after chain, each in walk order.
    std::array<uint16_t, kMaxBlocks> order{};
    // Each chain's first position in order and its number of slots.
    std::array<uint16_t, kMaxBlocks> chainStart{};
    std::array<uint16_t, kMaxBlocks> chainLength{};
    // Chain index of each slot; -1 for a slot in no chain.
    std::array<int16_t, kMaxBlocks> chainOf = noChains();
    int32_t chainCount = 0;

    // The depth-first chain walk over the active-slot list (slots in the order
    // their blocks were added).
    void rebuild(const std::array<Block, kMaxBlocks>& blocks, const ConnectionGraph& graph,
                 const std::array<uint16_t, kMaxBlocks>& active, int activeCount);

    static constexpr std::array<int16_t, kMaxBlocks> noChains() {
        std::array<int16_t, kMaxBlocks> a{};
        for (auto& v : a) v = -1;
        return a;
    }
};

} // namespace quillorn
