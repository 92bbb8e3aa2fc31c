// power.prism: rotation.
//
// Not built yet: an empty placeholder with its final signature.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::turnPrisms() {}

} // namespace quillorn
