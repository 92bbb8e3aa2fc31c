// The event log: a bounded append its owner reads and clears.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::log(Event::Type type, uint32_t block, uint32_t other) {
    if (eventCount >= kEventCapacity) {
        ++droppedEvents;
        return;
    }
    events[eventCount] = Event{sampleCounter, tick, type, block, other};
    ++eventCount;
}

void Engine::clearEvents() { eventCount = 0; }

} // namespace quillorn
