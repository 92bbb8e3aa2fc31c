// power.prism: turning prisms.
#include "quillorn/engine.h"

#include "tick/params.h"
#include "tick/tick_rules.h"

namespace quillorn {

using namespace tick;

namespace {

constexpr double kMaxRotate = 1e6; // `rotate` beyond the slider is held here

} // namespace

void Engine::turnPrisms() {
    using namespace params::prism;
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        if (b.type != BlockType::PowerPrism) continue;
        const double rotate = b.params[kRotate];
        if (roundWithin(rotate, -kMaxRotate, kMaxRotate, 0.0) == 0) continue;
        // rotate / 100 quarter degrees per tick, the angle kept in (-270, 90].
        double& angle = b.params[kAngle];
        angle += rotate / 100.0 * 0.25;
        if (angle > 90.0) angle -= 360.0;
        else if (angle < -270.0) angle += 360.0;
    }
}

} // namespace quillorn
