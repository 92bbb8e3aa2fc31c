// Fixed pools of delay memory for the pooled effects.
#include "quillorn/engine.h"

namespace quillorn {

// Each of the slotCount slots owns channelCount zeroed lines of lineLength floats. For example, 4
// channels × 2048 × 8 slots give 65536 floats. Every owner starts at -1, meaning free.
void Engine::FxPool::init(int channelCount, unsigned lineLength, int slotCount) {
    channels = channelCount;
    length = static_cast<int32_t>(lineLength);
    slots = slotCount;
    data.assign(static_cast<std::size_t>(channelCount) * lineLength * static_cast<std::size_t>(slotCount), 0.0f);
    owners.assign(static_cast<std::size_t>(slotCount), -1);
}

// Gives owner the lowest free slot, or -1 when all are taken.
int Engine::FxPool::acquire(int owner) {
    for (int i = 0; i < slots; ++i) {
        if (owners[i] < 0) {
            owners[i] = static_cast<int16_t>(owner);
            return i;
        }
    }
    return -1;
}

} // namespace quillorn
