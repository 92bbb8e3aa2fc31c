// Voices of a source block: allocation and stealing, monophonic last-note play,
// release, and keeping voices in line with links and controllers.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::voiceOn(int /*slot*/, unsigned /*input*/, int /*note*/, bool /*poly*/, double /*glide*/,
                     bool /*useChainEnvelope*/, int /*channel*/, double /*offset*/) {}

void Engine::voiceOff(int /*slot*/, unsigned /*input*/, int /*note*/, int /*channel*/) {}

void Engine::releaseVoice(int /*slot*/, int /*voice*/) {}

void Engine::refreshVoices(int /*slot*/) {}

void Engine::updateNotePower(Block& /*block*/) {}

} // namespace quillorn
