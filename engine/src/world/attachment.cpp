// Attaching sample views and stage engines to blocks.
#include "quillorn/engine.h"

#include <cmath>

namespace quillorn {

namespace {

using gen::BlockType;

bool isSampler(BlockType t) {
    return t == BlockType::SourceGranular || t == BlockType::SourceRecorder || t == BlockType::SourceSample ||
           t == BlockType::SourceSampleGen;
}

// The buffer's own rate, or the engine's when it gives none. A non-finite rate is
// no rate: it would turn every position and pitch into infinity or NaN.
double rateOf(const SampleBuffer& buffer, int32_t engineRate) {
    const double r = buffer.sampleRate;
    return (std::isfinite(r) && r > 0.0) ? r : static_cast<double>(engineRate);
}

// Param indices of the region and loop of source.recorder, .sample and .sample-gen,
// and the region of source.granular.
constexpr int kStartPosition = 3;
constexpr int kEndPosition = 4;
constexpr int kLoopStart = 6;
constexpr int kLoopEnd = 7;
constexpr int kGranularRegion = 3;

} // namespace

bool Engine::attachSample(uint32_t id, const SampleBuffer& buffer) {
    const int slot = slotOf(id);
    if (slot < 0) return false;
    Block& b = blocks[slot];

    if (isSampler(b.type)) {
        const bool hasFrames = buffer.frames != 0;
        b.sample.left = hasFrames ? buffer.left : nullptr;
        b.sample.right = hasFrames ? (buffer.right != nullptr ? buffer.right : buffer.left) : nullptr;
        b.sample.frames = b.sample.left != nullptr ? buffer.frames : 0;
        const double rate = rateOf(buffer, sampleRate);
        b.sample.sampleRate = rate;
        for (Voice& v : b.voices) v.samplePlaying = 0;
        for (Grain& g : b.grains) g.active = 0;
        const double frames = b.sample.frames;
        const double seconds = frames / rate;

        if (b.type == BlockType::SourceGranular) {
            if (frames > 0 && b.params[kGranularRegion] <= 0.0) b.params[kGranularRegion] = seconds / 2;
            return true;
        }
        // A fresh sample (no end set yet) plays whole and loops its second half.
        if (frames > 0 && b.params[kEndPosition] <= 0.0) {
            b.params[kStartPosition] = 0.0;
            b.params[kEndPosition] = seconds;
            b.params[kLoopStart] = seconds / 2;
            b.params[kLoopEnd] = seconds;
        }
        b.changedParam = 255;
        configureDsp(b);
        // Held voices start again from the region's start, whether or not the
        // region was set just now; with no frames they stop reading.
        for (Voice& v : b.voices) {
            if (!v.on) continue;
            v.samplePosition = b.params[kStartPosition] * rate;
            v.samplePlaying = b.sample.frames != 0 ? 1 : 0;
            v.envelopeStage = 1;
        }
        return true;
    }

    if (b.type == BlockType::FxConvolver) {
        if (b.dspSlot < 0) return false;
        dsp::ConvolutionKernel& kernel = kernels[b.dspSlot];
        kernel.build(buffer.left, buffer.right, buffer.left != nullptr ? buffer.frames : 0u, rateOf(buffer, sampleRate),
                     static_cast<double>(sampleRate));
        b.ownKernel = kernel.length > 0;
        return true;
    }
    return false;
}

bool Engine::attachStage(uint32_t id, Engine* stageEngine) {
    const int slot = slotOf(id);
    if (slot < 0 || stageEngine == this || isStage) return false;
    const Block& b = blocks[slot];
    if (b.type != BlockType::SourceStage || b.dspSlot < 0 || b.dspSlot >= kMaxStages) return false;

    if (stageEngine == nullptr) {
        stages[b.dspSlot] = nullptr;
        stageNoteCount[b.dspSlot] = 0;
        return true;
    }
    if (!stageEngine->isStage) return false;

    stages[b.dspSlot] = stageEngine;
    stageNoteCount[b.dspSlot] = 0;
    // The stage runs on this engine's clock from here on.
    Engine& s = *stageEngine;
    s.hostInputMode = hostInputMode;
    s.sampleCounter = sampleCounter;
    s.tick = tick;
    s.samplesAtSync = samplesAtSync;
    s.tickAtSync = tickAtSync;
    s.bpm = bpm;
    s.beat = beat;
    s.running = true;

    // Its power follows the stage block's gate at once.
    Command power;
    power.type = Command::Type::WorldPower;
    power.value = b.sounding != 0 ? 1.0 : 0.0;
    power.x = keepsParticles(b) ? 1.0 : 0.0;
    power.atSample = -1;
    s.apply(power);
    return true;
}

} // namespace quillorn
