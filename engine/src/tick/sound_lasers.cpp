// power.sound-laser: opening and holding from the level of its listen bus.
//
// Not built yet: an empty placeholder with its final signature.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::runSoundLasers() {}

} // namespace quillorn
