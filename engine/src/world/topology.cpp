// What a change of links around one slot sets off.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::onTopologyChanged(int /*slot*/, const std::bitset<kMaxBlocks>& /*oldRow*/) {
}

} // namespace quillorn
