// Per-block DSP configuration: the one place that turns a block's parameters into
// the settings of its units; and the envelope a voice takes from its chain.
//
// Not built yet: configureDsp only marks the block configured; envelopeFor gives
// the default envelope.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::configureDsp(Block& block) { block.configured = true; }

Adsr Engine::envelopeFor(int /*slot*/) const { return Adsr{}; }

} // namespace quillorn
