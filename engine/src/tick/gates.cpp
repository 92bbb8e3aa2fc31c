// Opening and closing the audio sources by their power, and re-triggering them.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::updateGates() {}

void Engine::restrike(int /*slot*/) {}

} // namespace quillorn
