// power.pulse: delayed and immediate pulses to the hubs it links to.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

// Delayed pulses due this tick fire.
void Engine::fireDelayedPulses() {}

void Engine::firePulse(Block& /*pulseBlock*/) {}

void Engine::pulseConnected(Block& /*pulseBlock*/, int /*ticks*/) {}

} // namespace quillorn
