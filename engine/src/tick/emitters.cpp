// power.emitter: free-running, beat-synced and key-fired emission of particles.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::runEmitters() {}

int64_t Engine::beatSlotAt(const Block& /*emitter*/, double /*atBeat*/) const { return 0; }

void Engine::emit(Block& /*emitter*/) {}

void Engine::emit(Block& /*emitter*/, double /*angleDegrees*/) {}

} // namespace quillorn
