// power.laser and power.sound-laser: beams traced once per tick, straight for the
// laser's range, powering and striking the sources, power sources and logic blocks
// they cross, stopped by voids, closed gates and prisms, and fanned out by prisms.
#include "quillorn/engine.h"

#include "tick/outline.h"
#include "tick/params.h"
#include "tick/tick_rules.h"

#include <cmath>

namespace quillorn {

using namespace tick;

namespace {

constexpr int kMaxRays = 64;         // rays waiting plus segments traced, per laser
constexpr int kMaxPrismsPerRay = 8;  // prisms a ray has come through; more are passed
constexpr int kMaxStreams = 4;
constexpr double kMaxSpread = 360.0; // degrees
constexpr double kMinTurnBeats = 0.25;
constexpr double kMaxRotate = 1e6;   // `rotate` beyond the slider is held here

struct Ray {
    double x = 0.0, y = 0.0; // start, grid units
    double angle = 0.0;      // degrees
    double length = 0.0;     // grid units
    int prismCount = 0;
    std::array<uint16_t, kMaxPrismsPerRay> prisms{}; // slots it came through
};

bool cameThrough(const Ray& r, int slot) {
    for (int i = 0; i < r.prismCount; ++i)
        if (r.prisms[i] == slot) return true;
    return false;
}

// Lit by a beam: sources, power sources, logic blocks and the power blocks that
// beams cut.
bool beamLights(const Block& b) {
    const BlockKind k = kindOf(b);
    return k == BlockKind::AudioSource || k == BlockKind::PowerSource || k == BlockKind::Logic ||
           (b.type == BlockType::PowerPower && b.params[params::kCutByHits] != 0.0);
}

// Wraps a turned angle back into (-270, 90].
double wrapAngle(double a) {
    if (a > 90.0) return a - 360.0;
    if (a < -270.0) return a + 360.0;
    return a;
}

} // namespace

void Engine::runLasers() {
    beamCount = 0;
    const uint32_t recomputesBefore = staticPowerRecomputes;
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        cutBefore[active[i]] = b.beamCut;
        b.beamCut = 0;
    }

    for (int i = 0; i < activeCount; ++i) {
        const int slot = active[i];
        Block& laser = blocks[slot];
        const bool isLaser = laser.type == BlockType::PowerLaser;
        if (!isLaser && laser.type != BlockType::PowerSoundLaser) continue;

        const bool dark = !running || (isLaser ? !isPowered(laser) && !selfPowered(laser) : laser.listenOpen == 0);
        if (dark) {
            laser.struck = 0;
            laser.laserArmed = 0;
            if (laser.litValid) releaseLaser(laser);
            continue;
        }
        const bool wasStruck = laser.struck != 0;
        laser.struck = 0;
        if (isLaser) turnLaser(laser);
        shine(slot, wasStruck);
    }

    bool cutChanged = false;
    for (int i = 0; i < activeCount; ++i) cutChanged = cutChanged || blocks[active[i]].beamCut != cutBefore[active[i]];
    // A recompute during the pass (a toggle struck) may have run before a later
    // laser cut its power block again: recompute once more with every cut known.
    if (cutChanged || staticPowerRecomputes != recomputesBefore) recomputeStaticPower();
}

void Engine::turnLaser(Block& laser) {
    using namespace params::laser;
    double& angle = laser.params[kAngle];
    const bool restart = laser.params[kRestart] != 0.0;
    if (laser.params[kSync] != 0.0) {
        // One turn per |turnBeats| beats, counted from the start or from beat 0.
        if (!laser.laserArmed && restart) laser.armedBeat = beat;
        laser.laserArmed = 1;
        const double turnBeats = laser.params[kTurnBeats];
        const double span = std::fabs(turnBeats) >= kMinTurnBeats ? std::fabs(turnBeats) : kMinTurnBeats; // NaN too
        const double elapsed = restart ? beat - laser.armedBeat : beat;
        double a = std::fmod(laser.baseAngle + elapsed * (turnBeats < 0.0 ? -360.0 : 360.0) / span + 270.0, 360.0);
        if (!(a > 0.0)) a += 360.0;
        angle = a - 270.0;
        return;
    }
    if (!isPowered(laser)) { // shining by selfPoweredMode alone: it stands still
        laser.laserArmed = 0;
        return;
    }
    if (!laser.laserArmed && restart) {
        laser.armedBeat = beat;
        angle = laser.baseAngle;
    }
    laser.laserArmed = 1;
    const double rotate = laser.params[kRotate];
    if (roundWithin(rotate, -kMaxRotate, kMaxRotate, 0.0) != 0) angle = wrapAngle(angle + rotate / 100.0 * 0.25);
}

void Engine::shine(int slot, bool wasStruck) {
    Block& laser = blocks[slot];
    const bool isLaser = laser.type == BlockType::PowerLaser;
    const double angle = laser.params[isLaser ? params::laser::kAngle : params::soundLaser::kAngle];
    const double length = laser.params[isLaser ? params::laser::kRange : params::soundLaser::kRange] / 15.0;
    std::bitset<kMaxBlocks>& lit = litScratch;
    lit.reset();
    double fraction = 1.0;
    traceBeam(slot, angle, length, lit, fraction);

    const bool hadBeam = laser.litValid != 0;
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        if (lit[active[i]] && b.type == BlockType::PowerPower) b.beamCut = 1;
    }
    for (int i = 0; i < activeCount; ++i) {
        const int s = active[i];
        if (!lit[s]) continue;
        const bool litBefore = hadBeam && laser.lit[s];
        if (litBefore && !wasStruck) continue;
        Block& b = blocks[s];
        log(Event::Type::Hit, b.id, laser.id);
        if (b.type == BlockType::PowerPower) log(Event::Type::Logic, b.id, 0);
        else if (kindOf(b) == BlockKind::Logic) logicHit(b);
        else if (!litBefore) ++b.beamPower;
        else beamStrike(b);
    }
    if (hadBeam) {
        for (int i = 0; i < activeCount; ++i) {
            const int s = active[i];
            if (!laser.lit[s] || lit[s]) continue;
            Block& b = blocks[s];
            if (b.type == BlockType::PowerPower || kindOf(b) == BlockKind::Logic) continue;
            if (b.beamPower > 0) --b.beamPower;
        }
    }
    laser.lit = lit;
    laser.litValid = 1;
    laser.beamLength = length * fraction;
}

void Engine::traceBeam(int slot, double angleDegrees, double length, std::bitset<kMaxBlocks>& litSet,
                       double& firstFraction) {
    const Block& laser = blocks[slot];
    std::array<Ray, kMaxRays> rays;
    int waiting = 0;
    rays[waiting++] = Ray{laser.x, laser.y, angleDegrees, length};
    int traced = 0;
    while (waiting > 0) {
        const Ray ray = rays[--waiting];
        const double a = ray.angle * dmath::kPi / 180.0;
        const double dx = ray.length * dmath::cos(a), dy = ray.length * dmath::sin(a);

        // The nearest stop: a void, a closed gate, or a prism the ray may enter.
        double t = 1.0;
        int stop = -1;
        for (int i = 0; i < activeCount; ++i) {
            const int s = active[i];
            const Block& b = blocks[s];
            const bool prism = kindOf(b) == BlockKind::Path;
            if (!(kindOf(b) == BlockKind::Void || prism || (b.type == BlockType::PowerGate && !gateOpen(b)))) continue;
            if (prism && (ray.prismCount >= kMaxPrismsPerRay || cameThrough(ray, s))) continue; // passed
            double tc = 0.0;
            if (!insideOutline(b, ray.x, ray.y) && !firstCrossing(b, ray.x, ray.y, dx, dy, tc)) continue;
            if (stop < 0 || tc < t) {
                t = tc;
                stop = s;
            }
        }
        if (traced == 0) firstFraction = t;

        const double sx = t * dx, sy = t * dy; // the segment
        const double ex = ray.x + sx, ey = ray.y + sy;
        for (int i = 0; i < activeCount; ++i) {
            const int s = active[i];
            if (s == slot || litSet[s] || !beamLights(blocks[s])) continue;
            double unused = 0.0;
            if (insideOutline(blocks[s], ray.x, ray.y) || firstCrossing(blocks[s], ray.x, ray.y, sx, sy, unused))
                litSet.set(static_cast<std::size_t>(s));
        }
        if (beamCount < kMaxBeams) beams[beamCount++] = BeamSegment{laser.id, ray.x, ray.y, ex, ey};
        ++traced;

        if (stop < 0 || kindOf(blocks[stop]) != BlockKind::Path) continue;
        // Through the prism: up to four streams from its centre with the length left.
        using namespace params::prism;
        const Block& prism = blocks[stop];
        const long streams = roundWithin(prism.params[kStreams], -kMaxStreams, kMaxStreams, 1.0);
        const int k = static_cast<int>(streams < 1 ? 1 : streams);
        const double spread = within(prism.params[kSpread], 0.0, kMaxSpread, 0.0);
        for (int j = k - 1; j >= 0 && waiting + traced < kMaxRays; --j) {
            Ray next;
            next.x = prism.x;
            next.y = prism.y;
            next.angle = prism.params[kAngle] + (streams >= 2 ? (static_cast<double>(j) / (k - 1) - 0.5) * spread : 0.0);
            next.length = ray.length * (1.0 - t);
            next.prisms = ray.prisms;
            next.prismCount = ray.prismCount;
            next.prisms[next.prismCount++] = static_cast<uint16_t>(stop);
            rays[waiting++] = next;
        }
    }
}

void Engine::releaseLaser(Block& laser) {
    if (laser.litValid) {
        for (int i = 0; i < activeCount; ++i) {
            const int s = active[i];
            Block& b = blocks[s];
            if (!laser.lit[s] || kindOf(b) == BlockKind::Logic) continue;
            if (b.beamPower > 0) --b.beamPower;
        }
    }
    laser.lit.reset();
    laser.litValid = 0;
}

void Engine::beamStrike(Block& block) {
    if (kindOf(block) == BlockKind::AudioSource) {
        if (block.sounding == 1 && block.staticPower == 0 && block.pressHold == 0) block.struck = 1;
        return;
    }
    if (heldOnlyByHits(block)) block.struck = 1;
}

} // namespace quillorn
