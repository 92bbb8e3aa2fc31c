// The logic blocks a particle or beam strikes: toggle, chance, counter and pulse.
#include "quillorn/engine.h"

#include "tick/params.h"
#include "tick/tick_rules.h"

namespace quillorn {

using namespace tick;

namespace {

// Steps are held to 1..16, the same 16 positions that the bits of a pattern up to 65535 cover.
constexpr int kMaxSteps = 16;            // power.counter
constexpr double kMaxDelaySeconds = 60.0; // power.pulse

} // namespace

// A toggle hit always recomputes static power. Chance and counter recompute only when their state
// flips, since powersLinks reads exactly that state. Other types are only logged.
void Engine::logicHit(Block& block) {
    log(Event::Type::Logic, block.id, 0);
    switch (block.type) {
    case BlockType::PowerToggle: {
        double& logic = block.params[params::kToggleLogic];
        logic = logic == 0.0 ? 1.0 : 0.0;
        recomputeStaticPower();
        break;
    }
    case BlockType::PowerChance: {
        const uint8_t before = block.logicState;
        block.logicState = chanceRoll(block) ? 1 : 0;
        log(block.logicState ? Event::Type::Pass : Event::Type::Block, block.id, 0);
        if (block.logicState != before) recomputeStaticPower();
        break;
    }
    case BlockType::PowerCounter: {
        const uint8_t before = block.logicState;
        block.logicState = advanceCounter(block) ? 1 : 0;
        if (block.logicState != before) recomputeStaticPower();
        break;
    }
    case BlockType::PowerPulse: {
        using namespace params::pulse;
        const double seconds =
            block.params[kSync] != 0.0 ? block.params[kDelayBeats] * 60.0 / bpm : block.params[kDelay];
        // A synced delay converts beats at the current bpm: 2 beats at 120 bpm is 1 s, which is
        // 240 ticks. The length is held to 0..60 s, and a NaN length reads as 0, so the pulse
        // fires at once.
        const int32_t delay = ticksOf(seconds, kMaxDelaySeconds);
        if (delay == 0) {
            firePulse(block);
        } else if (block.pulseCount < Block::kMaxPendingPulses) {
            // Once kMaxPendingPulses delays are queued, further hits are dropped.
            block.pulseAt[block.pulseCount++] = tick + static_cast<uint32_t>(delay);
        }
        break;
    }
    default: break;
    }
}

bool Engine::chanceRoll(Block& chance) {
    const double u = chance.rng.nextFloat(); // 24 random bits, as single precision
    return chance.params[params::kChance] > u;
}

bool Engine::advanceCounter(Block& counter) {
    using namespace params::counter;
    const auto n = static_cast<int>(roundWithin(counter.params[kSteps], 1, kMaxSteps, 1));
    // Brings the stored step into [0, n) even after steps shrinks: step 5 with n 4 reads as 1.
    const int i = ((counter.counterStep % n) + n) % n;
    bool on = false;
    // A pattern of -1, or NaN, selects spread hits. Otherwise bit i decides, so pattern 5 (binary
    // 101) with n 4 turns steps 0 and 2 on.
    const long pattern = roundWithin(counter.params[kPattern], -1, 65535, -1);
    if (pattern >= 0) {
        on = ((pattern >> i) & 1) != 0;
    } else {
        // h hits spread evenly over n steps, turned by r.
        const auto h = static_cast<int>(roundWithin(counter.params[kHits], 0, n, 0));
        const auto r = static_cast<int>(roundWithin(counter.params[kRotate], 0, 15, 0));
        const int j = (r + i) % n;
        // With n 8, h 3 and r 0, steps 0, 3 and 6 are on. With h 0 no step is on, and with h equal
        // to n every step is.
        on = (j * h) % n < h;
    }
    counter.counterStep = (i + 1) % n;
    counter.logicState = on ? 1 : 0;
    return on;
}

} // namespace quillorn
