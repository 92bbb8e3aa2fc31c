// Restarting every timing state at a transport jump.
//
// Not built yet: an empty placeholder with its final signature.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::resyncToTransport(double /*atBeat*/) {}

} // namespace quillorn
