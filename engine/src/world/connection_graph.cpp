// Links between block slots by proximity, with their ages.
#include "quillorn/links.h"

namespace quillorn {

bool ConnectionGraph::shouldConnect(const Block& /*a*/, const Block& /*b*/) {
    return false;
}

void ConnectionGraph::clear() {
    for (Row& r : links) r.reset();
    for (auto& r : age) r.fill(0);
    ageCounter = 0;
}

void ConnectionGraph::link(int /*a*/, int /*b*/, bool /*on*/) {
}

bool ConnectionGraph::touch(int /*a*/, int /*b*/) {
    return false;
}

void ConnectionGraph::rebuildAll(const std::array<Block, kMaxBlocks>& /*blocks*/) {}

bool ConnectionGraph::updateSlot(const std::array<Block, kMaxBlocks>& /*blocks*/, int /*slot*/) {
    return false;
}

} // namespace quillorn
