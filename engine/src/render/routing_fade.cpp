// The routing crossfade: chains that change fade out, the routing switches, and
// the rebuilt chains fade in; chains that stay the same play on.
//
// Not built yet: placeholders with their final signatures (a change is only
// acknowledged).
#include "quillorn/engine.h"

namespace quillorn {

void Engine::beginRoutingFade() { routingChanged = false; }

void Engine::switchRouting() {}

} // namespace quillorn
