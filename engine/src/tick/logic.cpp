// Logic blocks: toggle, chance, counter and pulse reacting to strikes.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::logicHit(Block& /*block*/) {}

bool Engine::advanceCounter(Block& /*counter*/) { return false; }

bool Engine::chanceRoll(Block& /*chance*/) { return false; }

} // namespace quillorn
