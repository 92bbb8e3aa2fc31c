// Commands that act on the whole world: master gain, tempo, power, relink, reset.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::applySetMaster(const Command& /*command*/) {}

void Engine::applyTempo(const Command& /*command*/) {}

void Engine::applyWorldPower(const Command& /*command*/) {}

void Engine::applyRelink(const Command& /*command*/) {}

void Engine::applyReset(const Command& /*command*/) {}

} // namespace quillorn
