// Building and freeing an engine.
#include "quillorn/engine.h"

#include "world/master_settings.h"
#include "world/seeds.h"
#include "world/shared_tables.h"

#include <algorithm>

namespace quillorn {

namespace {

// Pooled effect slots: top-level engine, stage engine.
constexpr int kReverbSlots = 32, kStageReverbSlots = 8;
constexpr int kDelaySlots = 16, kStageDelaySlots = 4;
constexpr int kChorusSlots = 32, kStageChorusSlots = 8;
constexpr int kShifterSlots = 16, kStageShifterSlots = 4;
constexpr int kConvolvers = 4, kStageConvolvers = 1;
constexpr int kCompressors = 16, kStageCompressors = 4;

// The smallest power of two, at least 2, not below `frames`.
unsigned poolLength(double frames) {
    unsigned length = 2;
    while (static_cast<double>(length) < frames && length < (1u << 31)) length <<= 1;
    return length;
}

// e^y by the deterministic base-2 exponential.
double expDet(double y) { return dmath::exp2(y * dmath::kInvLn2); }

} // namespace

std::unique_ptr<Engine> Engine::create(const EngineConfig& config) {
    return std::unique_ptr<Engine>(new Engine(config));
}

Engine::Engine(const EngineConfig& config) {
    // A rate of 0 or less would make process loop forever and divide by zero.
    sampleRate = std::max<int32_t>(config.sampleRate, 1);
    const auto sr = static_cast<double>(sampleRate);

    // 1-4: the clock, queue, slots, links, particles and log start as their member
    // initialisers leave them (a default command is due at once: atSample -1).
    seeds::engine(rng, config.seed);
    seed = config.seed;

    // 5, 10: the read-only tables, from the parent or the process-wide cache.
    if (config.parent != nullptr) {
        tables = config.parent->tables;
        wavetables = config.parent->wavetables;
        defaultKernel = config.parent->defaultKernel;
    } else {
        SharedTables shared = sharedTablesFor(sampleRate);
        tables = std::move(shared.tables);
        wavetables = std::move(shared.wavetables);
        defaultKernel = std::move(shared.defaultKernel);
    }

    // 6
    stageOwners.fill(-1);
    isStage = config.isStage;
    compressorOn = config.masterCompressor && !config.isStage;
    hostInputMode = config.hostInputMode;
    masterGain = isStage ? 1.0 : 0.25;

    // 7, 8
    setUpCompressor(master, sr);
    smoothCoef = 1.0 - expDet(-1.0 / (0.005 * sr));
    fadeLength = std::max(1, sampleRate / 200);

    // 9
    reverbPool.init(8, poolLength(0.0367 * sr + 4.0), isStage ? kStageReverbSlots : kReverbSlots);
    delayPool.init(3, poolLength(sr + 4.0), isStage ? kStageDelaySlots : kDelaySlots);
    chorusPool.init(4, poolLength(0.0165 * sr + 132.0), isStage ? kStageChorusSlots : kChorusSlots);
    shifterPool.init(4, poolLength(0.1 * sr + 4.0), isStage ? kStageShifterSlots : kShifterSlots);

    // 11: each convolver can run the default kernel whole; each kernel can hold a
    // block's own impulse as long as the default one.
    const int convolverCount = isStage ? kStageConvolvers : kConvolvers;
    convolvers.resize(static_cast<std::size_t>(convolverCount));
    kernels.resize(static_cast<std::size_t>(convolverCount));
    for (int i = 0; i < convolverCount; ++i) {
        convolvers[i].reserve(defaultKernel->tailCapacity);
        kernels[i].reserve(defaultImpulseFrames(sampleRate));
    }
    convolverOwners.assign(static_cast<std::size_t>(convolverCount), -1);

    // 12
    const int compressorCount = isStage ? kStageCompressors : kCompressors;
    compressors.resize(static_cast<std::size_t>(compressorCount));
    for (dsp::MasterCompressor& c : compressors) setUpCompressor(c, sr);
    compressorOwners.assign(static_cast<std::size_t>(compressorCount), -1);

    // 13
    listenBuffers.assign(static_cast<std::size_t>(kListenBuses) * kChunkFrames, 0.0f);
    listenOwners.fill(-1);
    listenCoef = expDet(-1.0 / (0.05 * sr));
    if (!isStage) stageBuffers.assign(static_cast<std::size_t>(kMaxStages) * 2 * kChunkFrames, 0.0f);
}

// Frees the engine's own storage and its references to the shared tables; stage
// engines and sample data belong to others.
Engine::~Engine() = default;

} // namespace quillorn
