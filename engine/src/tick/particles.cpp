// Particles: each tick every live particle ages, is tested against the blocks from
// the last-added to the first, and either ends in the first block that takes it or
// moves on. Emitters struck in the pass fire afterwards, then prisms spawn their
// streams.
#include "quillorn/engine.h"

#include "tick/outline.h"
#include "tick/params.h"
#include "tick/tick_rules.h"

#include <cmath>

namespace quillorn {

using namespace tick;

namespace {

constexpr int kMaxStreams = 4;
constexpr double kMaxSpread = 360.0; // degrees

// Effects, controllers, listeners and modulators let every particle pass; a
// power.power takes them only while hits cut it, which the test asks at the time.
bool canTakeParticles(const Block& b) {
    switch (kindOf(b)) {
    case BlockKind::AudioSource:
    case BlockKind::PowerSource:
    case BlockKind::Logic:
    case BlockKind::Void:
    case BlockKind::Path:
    case BlockKind::Gate: return true;
    default: return b.type == BlockType::PowerPower;
    }
}

// A particle that came in from outside: not fresh, inside now, outside one step back.
bool entered(const Block& b, const Engine::Particle& p) {
    return !p.fresh && insideOutline(b, p.x, p.y) && !insideOutline(b, p.x - p.vx, p.y - p.vy);
}

} // namespace

bool Engine::particleTaken(int slot, const Particle& p) {
    Block& b = blocks[slot];
    const BlockKind kind = kindOf(b);
    if (b.type == BlockType::PowerEmitter) {
        if (!entered(b, p)) return false;
        log(Event::Type::Hit, b.id, 0);
        if (struckEmitterCount < kMaxParticles) struckEmitters[struckEmitterCount++] = static_cast<uint16_t>(slot);
        return true;
    }
    if (kind == BlockKind::Path) {
        if (!entered(b, p)) return false;
        log(Event::Type::Split, b.id, 0);
        if (splitCount < kMaxSplits) splits[splitCount++] = {static_cast<uint16_t>(slot), std::sqrt(p.vx * p.vx + p.vy * p.vy), p.life};
        return true;
    }
    if (kind == BlockKind::Void || (b.type == BlockType::PowerGate && !gateOpen(b))) {
        if (!insideOutline(b, p.x, p.y)) return false;
        log(Event::Type::Absorb, b.id, 0);
        return true;
    }
    const bool power = b.type == BlockType::PowerPower && gapsOnHit(b);
    if (kind != BlockKind::AudioSource && kind != BlockKind::PowerSource && kind != BlockKind::Logic && !power)
        return false; // effects, controllers, listeners, modulators, open gates pass particles
    if (!insideOutline(b, p.x, p.y)) return false;
    log(Event::Type::Hit, b.id, 0);
    if (power) powerGap(b);
    else particleHit(b);
    return true;
}

void Engine::moveParticles() {
    struckEmitterCount = 0;
    splitCount = 0;
    // The blocks a particle can strike, in the order they are tested: last added
    // first.
    int strikable = 0;
    for (int k = activeCount - 1; k >= 0; --k)
        if (canTakeParticles(blocks[active[k]])) gridOrder[strikable++] = active[k];
    const bool gridded = particleGrid && particleCount > 0 && (grid.build(blocks, gridOrder.data(), strikable), grid.usable);

    int kept = 0;
    for (int i = 0; i < particleCount; ++i) {
        Particle p = particles[i];
        if (p.life < 2) continue; // its last tick: gone without a test
        --p.life;
        bool taken = false;
        if (gridded) {
            const int bucket = BlockGrid::bucketOf(p.x, p.y);
            for (int e = grid.start[bucket]; e < grid.start[bucket + 1] && !taken; ++e) {
                const int slot = grid.entries[e];
                taken = grid.inBox(slot, p.x, p.y) && particleTaken(slot, p);
            }
        } else {
            for (int k = 0; k < strikable && !taken; ++k) taken = particleTaken(gridOrder[k], p);
        }
        if (taken) continue;
        p.x += p.vx;
        p.y += p.vy;
        p.fresh = 0;
        particles[kept++] = p;
    }
    particleCount = kept;

    for (int i = 0; i < struckEmitterCount; ++i) emit(blocks[struckEmitters[i]]);

    using namespace params::prism;
    for (int i = 0; i < splitCount; ++i) {
        const Split& s = splits[i];
        const Block& prism = blocks[s.slot];
        const long streams = roundWithin(prism.params[kStreams], -kMaxStreams, kMaxStreams, 1.0);
        const int k = static_cast<int>(streams < 1 ? 1 : streams);
        const double spread = within(prism.params[kSpread], 0.0, kMaxSpread, 0.0);
        for (int j = 0; j < k && particleCount < kMaxParticles; ++j) {
            const double fan = streams >= 2 ? (static_cast<double>(j) / (k - 1) - 0.5) * spread : 0.0;
            const double a = (prism.params[kAngle] + fan) * dmath::kPi / 180.0;
            Particle& p = particles[particleCount++];
            p.x = prism.x;
            p.y = prism.y;
            p.vx = s.speed * dmath::cos(a);
            p.vy = s.speed * dmath::sin(a);
            p.life = s.life;
            p.value = 2.0f + rng.nextFloat();
            p.fresh = 1;
        }
    }
}

} // namespace quillorn
