// power.sound-laser: opens while the level heard on its listen bus crosses its
// threshold, and stays open for its hold time.
#include "quillorn/engine.h"

#include "tick/params.h"
#include "tick/tick_rules.h"

namespace quillorn {

using namespace tick;

namespace {

constexpr double kSilentDb = -120.0;   // at or below kSilentLevel
constexpr double kSilentLevel = 1e-6;
constexpr double kMaxHoldSeconds = 10.0;

} // namespace

void Engine::runSoundLasers() {
    using namespace params::soundLaser;
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        if (b.type != BlockType::PowerSoundLaser) continue;
        const double db = b.level <= kSilentLevel ? kSilentDb : 20.0 * dmath::log2(b.level) * dmath::kLog10Of2;
        if (b.dspSlot < 0) {
            b.listenOpen = tick < b.holdUntil ? 1 : 0; // no listen bus: it hears nothing
        } else {
            const bool invert = b.params[kInvert] != 0.0;
            const double threshold = b.params[kThreshold];
            if (invert ? db <= threshold : db > threshold) {
                b.holdUntil = tick + static_cast<uint32_t>(ticksOf(b.params[kHold], kMaxHoldSeconds));
                b.listenOpen = 1;
            } else {
                b.listenOpen = tick < b.holdUntil ? 1 : 0;
            }
        }
        b.readout[0] = static_cast<float>(db);
        b.readout[1] = b.listenOpen ? 1.0f : 0.0f;
    }
}

} // namespace quillorn
