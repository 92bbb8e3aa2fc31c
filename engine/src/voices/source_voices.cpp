// Source voices: what each source type adds to its chain's buffer from its voices
// (envelope, level smoothing, glide, and the per-type oscillator, table, noise,
// sample reader, grains or input gate).
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::renderSourceVoices(Block& /*block*/, int /*n*/) {}

void Engine::renderGranular(Block& /*block*/, int /*n*/) {}

} // namespace quillorn
