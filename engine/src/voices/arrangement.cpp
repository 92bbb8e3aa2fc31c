// Arrangement: random note, chord and arpeggiator rewrite a source's notes before
// they become voices.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

bool Engine::keysSetPitch(const Block& /*controller*/) const { return false; }

Engine::NoteFx Engine::noteFxFor(int /*slot*/) const { return {}; }

bool Engine::wantsArranged(int /*slot*/) const { return false; }

void Engine::arrangedKey(int /*slot*/, const Block& /*controller*/, int /*note*/, int /*channel*/, bool /*on*/) {}

void Engine::arrange(int /*slot*/, bool /*fresh*/, bool /*fromKey*/) {}

int Engine::pickRandom(Block& /*randomNote*/, int fallbackNote) { return fallbackNote; }

void Engine::stepArps() {}

} // namespace quillorn
