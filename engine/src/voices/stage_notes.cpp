// Notes forwarded from controllers into stage worlds, and the keyboard settings a
// stage world's input.stage-in blocks take from outside.
//
// Not built yet: empty placeholders with their final signatures.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::forwardToStage(const Block& /*stageBlock*/, const Block& /*controller*/, const Command& /*command*/) {}

void Engine::releaseStageNotes() {}

void Engine::setOutsideKeys(const OutsideKeys& /*keys*/) {}

} // namespace quillorn
