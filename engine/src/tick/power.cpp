// Power: static power from linked power blocks, held keys, power gaps, gates.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

// staticPower of every active block, from the power blocks that are on.
void Engine::recomputeStaticPower() {}

// Keys held on a power source that no controller is linked to any more let go.
void Engine::releaseUnheldKeys() {}

// Power blocks whose gap has run out come back.
void Engine::endCuts() {}

bool Engine::gapsOnHit(const Block& /*block*/) const { return false; }

void Engine::powerGap(Block& /*block*/) {}

bool Engine::gateOpen(const Block& /*gate*/) const { return false; }

} // namespace quillorn
