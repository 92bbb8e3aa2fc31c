// The readouts the processor's snapshot copies between process calls.
#include "quillorn/engine.h"

namespace quillorn {

int Engine::monitors(Monitor* /*out*/, int /*n*/) const {
    return 0;
}

int Engine::playheads(Playhead* /*out*/, int /*n*/) const {
    return 0;
}

int Engine::connections(uint32_t* /*out*/, int /*n*/) const {
    return 0;
}

} // namespace quillorn
