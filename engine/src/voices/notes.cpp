// Notes and expression from controllers to what they are linked to: voices of
// audio sources, held keys of power sources, notes forwarded into stages.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::applyNote(const Command& /*command*/) {}

void Engine::applyExpression(const Command& /*command*/) {}

bool Engine::controllerHears(const Block& /*controller*/, const Command& /*command*/) const { return false; }

bool Engine::acceptsChannel(const Block& /*controller*/, int /*channel*/) const { return true; }

bool Engine::polyOf(const Block& /*controller*/) const { return false; }

double Engine::glideOf(const Block& /*controller*/) const { return 0.0; }

double Engine::controllerMods(int /*slot*/) const { return 0.0; }

void Engine::keyAim(Block& /*powerSource*/, int /*note*/, bool /*on*/) {}

} // namespace quillorn
