// The pitch of a voice from its note, the block's tuning and the controllers, with
// glide; and pushing it into the voice's oscillator.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::setPitch(int /*slot*/, int /*voice*/, double /*glideSeconds*/) {}

void Engine::applyPitch(Block& /*block*/, Voice& /*voice*/) {}

} // namespace quillorn
