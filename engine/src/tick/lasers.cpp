// Lasers and beams: aiming, tracing with prism splits, striking and powering.
//
// Not built yet: empty placeholders with their final signatures. The outline test
// it needs is in tick/outline.h.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::runLasers() {}

void Engine::traceBeam(int /*slot*/, double /*angleDegrees*/, double /*length*/, std::bitset<kMaxBlocks>& /*litSet*/,
                       double& /*firstFraction*/) {}

void Engine::releaseLaser(Block& /*laser*/) {}

void Engine::beamStrike(Block& /*block*/) {}

} // namespace quillorn
