// One chunk of audio: stage engines, then every chain of the current routing into
// the master bus (or the direct bus for host input), the listen buses, and the
// master stage.
//
// Not built yet: render writes silence; the rest are empty placeholders with their
// final signatures.
#include "quillorn/engine.h"

#include <algorithm>

namespace quillorn {

void Engine::render(float* outL, float* outR, int n) {
    std::fill_n(outL, n, 0.0f);
    std::fill_n(outR, n, 0.0f);
}

void Engine::renderChain(int /*chain*/, int /*n*/) {}

void Engine::addHostInput(const Block& /*block*/, int /*n*/) {}

void Engine::listen(int /*n*/) {}

} // namespace quillorn
