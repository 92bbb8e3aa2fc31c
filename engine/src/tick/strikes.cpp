// Hit entries and the strike rule.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

// Hit entries that expire this tick go.
void Engine::expireHits() {}

void Engine::particleHit(Block& /*block*/) {}

void Engine::strikeAgain(Block& /*block*/) {}

bool Engine::heldOnlyByHits(const Block& /*block*/) const { return false; }

void Engine::pulse(Block& /*block*/, int /*ticks*/) {}

} // namespace quillorn
