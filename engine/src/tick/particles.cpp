// Particles: move, strike and expire; struck emitters fire; prism splits spawn.
//
// Not built yet: an empty placeholder with its final signature. The outline test
// it needs is in tick/outline.h.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::moveParticles() {}

} // namespace quillorn
