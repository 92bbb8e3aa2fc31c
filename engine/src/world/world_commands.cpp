// Commands that act on the whole world: master gain, tempo, power, relink, reset.
// Tempo always reaches the stage engines; WorldPower only when it stops a world
// and drops its particles; Reset only when it clears every particle.
#include "quillorn/engine.h"

#include <algorithm>
#include <cmath>

namespace quillorn {

namespace {

using gen::BlockType;

constexpr double kMinMasterGain = 0.0, kMaxMasterGain = 4.0;
constexpr double kMinBpm = 20.0, kMaxBpm = 400.0;
constexpr int kDelaySync = 3; // fx.stereo-delay `sync`

Command worldCommand(Command::Type type) {
    Command c;
    c.type = type;
    c.atSample = -1;
    return c;
}

} // namespace

void Engine::applySetMaster(const Command& command) {
    // A NaN gain would silence the world for good; it sets nothing.
    if (std::isnan(command.value)) return;
    masterGain = std::clamp(command.value, kMinMasterGain, kMaxMasterGain);
}

void Engine::applyTempo(const Command& command) {
    // A NaN tempo would make the beat NaN for good; it leaves the tempo alone.
    if (!std::isnan(command.value)) {
        const double newBpm = std::clamp(command.value, kMinBpm, kMaxBpm);
        if (newBpm != bpm) {
            bpm = newBpm;
            // Synced delays follow the tempo.
            for (int i = 0; i < activeCount; ++i) {
                Block& b = blocks[active[i]];
                if (b.type == BlockType::FxStereoDelay && b.params[kDelaySync] != 0.0) {
                    b.changedParam = 255;
                    configureDsp(b);
                }
            }
        }
    }
    const double atBeat = command.x;
    if (command.y != 0.0 && atBeat >= 0.0) {
        samplesAtSync = sampleCounter;
        tickAtSync = tick;
        resyncToTransport(atBeat);
    }
    if (atBeat >= 0.0) {
        // The beat position at the start of the next tick, counted from beat x at
        // the current sample.
        const uint32_t sinceSync = tick - tickAtSync;
        const int64_t nextTick =
            samplesAtSync + static_cast<int64_t>(uint64_t{sinceSync} * static_cast<uint64_t>(sampleRate) / 240u);
        beat = atBeat + static_cast<double>(nextTick - sampleCounter) / sampleRate * bpm / 60.0;
    }
    applyToStages(command);
}

void Engine::applyWorldPower(const Command& command) {
    const bool on = command.value != 0.0;
    if (command.value == 0.0 && command.x == 0.0) {
        particleCount = 0;
        applyToStages(worldCommand(Command::Type::WorldPower)); // off, particles dropped
    }
    if (running == on) return;
    running = on;
    for (int i = 0; i < activeCount; ++i) {
        Block& b = blocks[active[i]];
        if (on) {
            b.counterStep = 0;
            b.logicState = 0;
        } else {
            b.hitCount = 0;
            b.pulseCount = 0;
            if (b.type == BlockType::PowerSoundLaser || b.type == BlockType::PowerLaser) releaseLaser(b);
        }
    }
    recomputeStaticPower();
}

void Engine::applyRelink(const Command& command) {
    // The other block's id travels as a number: anything that is not a whole id
    // (not finite, negative, 2^32 or more) names no block.
    const double other = command.value;
    if (!(other >= 0.0 && other < 4294967296.0)) return;
    const int a = slotOf(command.id);
    const int b = slotOf(static_cast<uint32_t>(other));
    if (a < 0 || b < 0) return;
    if (!graph.touch(a, b)) return;
    chains.rebuild(blocks, graph, active, activeCount);
    routingChanged = true;
}

void Engine::applyReset(const Command& command) {
    if (command.id == 0) {
        particleCount = 0;
        applyToStages(worldCommand(Command::Type::Reset));
        return;
    }
    const int slot = slotOf(command.id);
    if (slot < 0) return;
    blocks[slot].counterStep = 0;
    blocks[slot].logicState = 0;
    recomputeStaticPower();
}

} // namespace quillorn
