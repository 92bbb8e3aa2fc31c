// power.emitter: free-running, beat-synced and key-fired emission of particles.
#include "quillorn/engine.h"

#include "tick/params.h"
#include "tick/tick_rules.h"

#include <cmath>
#include <limits>

namespace quillorn {

using namespace tick;

namespace {

constexpr double kMinDivision = 1.0 / 64.0; // beats
constexpr double kSlotEpsilon = 1e-9;       // beats: a slot starting at b counts from b
constexpr double kMaxRate = 1 << 20;        // emitter `rate`: longer periods are held here
constexpr double kMaxLifeRatio = 1 << 20;   // range / speed: longer lives are held here

// floor(v) as a slot number, defined for every double.
int64_t floorToSlot(double v) { return dmath::truncToI64(std::floor(v)); }

} // namespace

int64_t Engine::beatSlotAt(const Block& emitter, double atBeat) const {
    using namespace params::emitter;
    const double division = emitter.params[kDivision];
    const double d = division >= kMinDivision ? division : kMinDivision; // also for NaN
    const double o = within(emitter.params[kOffset], 0.0, 1.0, 0.0);
    const double s = within(emitter.params[kSwing], 0.0, 1.0, 0.0);
    double b = atBeat;
    if (o > 0.0) b -= d * o;
    if (s == 0.0) return floorToSlot(b / d + kSlotEpsilon);
    // Pairs of slots share 2d beats; the second of each pair starts s/3 of a slot late.
    const double k = std::floor(b / (2.0 * d) + kSlotEpsilon);
    const int64_t first = 2 * dmath::truncToI64(k);
    return b - 2.0 * k * d + kSlotEpsilon >= (1.0 + s / 3.0) * d ? first + 1 : first;
}

void Engine::runEmitters() {
    using namespace params::emitter;
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        if (b.type != BlockType::PowerEmitter) continue;
        const bool synced = b.params[kSync] != 0.0;
        bool powered = running && (isPowered(b) || b.params[kSelfPowered] != 0.0);

        if (running && b.noteFire) { // a key asked for one emission, powered or not
            b.noteFire = 0;
            emit(b);
            b.emitTicks = 0;
            if (synced) b.lastSlot = beatSlotAt(b, beat);
            continue;
        }
        if (!running) b.noteFire = 0;
        if (b.struck) {
            b.struck = 0;
            if (powered) {
                emit(b);
                b.emitTicks = 0;
                if (synced) b.lastSlot = beatSlotAt(b, beat);
                continue;
            }
            powered = false;
        }

        if (synced) {
            // Fires at once when power comes on, then at every slot boundary.
            const int64_t slot = beatSlotAt(b, beat);
            if (!powered) {
                b.lastSlot = std::numeric_limits<int64_t>::min();
            } else {
                if (slot != b.lastSlot) emit(b);
                b.lastSlot = slot;
            }
            continue;
        }

        const auto period = static_cast<int32_t>(4 * roundWithin(b.params[kRate], 1.0, kMaxRate, 1.0));
        if (powered) {
            if (++b.emitTicks >= period) {
                emit(b);
                b.emitTicks = 0;
            }
        } else {
            // The first emission after power comes on falls on powered tick
            // max(1, lround(P x offset)).
            const double o = within(b.params[kOffset], 0.0, 1.0, 0.0);
            b.emitTicks = period - static_cast<int32_t>(std::lround(period * o));
        }
    }
}

void Engine::emit(Block& emitter) { emit(emitter, emitter.params[params::emitter::kAngle]); }

void Engine::emit(Block& emitter, double angleDegrees) {
    using namespace params::emitter;
    if (particleCount >= kMaxParticles) return;
    const double speed = emitter.params[kSpeed];
    const double a = angleDegrees * dmath::kPi / 180.0;
    const double v = speed / 15.0 * 0.25;
    Particle& p = particles[particleCount++];
    p.x = emitter.x;
    p.y = emitter.y;
    p.vx = v * dmath::cos(a);
    p.vy = v * dmath::sin(a);
    p.life = static_cast<int32_t>(4 * roundWithin(emitter.params[kRange] / speed, 0.0, kMaxLifeRatio, 0.0));
    p.value = 2.0f + rng.nextFloat();
    p.fresh = 1;
    log(Event::Type::Emit, emitter.id, 0);
}

} // namespace quillorn
