// The pool, compressor, convolver, listen-bus and stage slots blocks take when
// they are added and give back when they are removed.
#include "quillorn/engine.h"

#include "world/master_settings.h"
#include "world/seeds.h"

namespace quillorn {

namespace {

using gen::BlockType;

// Binds a unit's delay lines, in order, to the lines of its pool slot (zeroed).
template <std::size_t N>
void bindLines(std::array<dsp::DelayLine, N>& lines, Engine::FxPool& pool, int slot) {
    for (std::size_t i = 0; i < N && static_cast<int>(i) < pool.channels; ++i)
        lines[i].bind(pool.lineOf(slot, static_cast<int>(i)), static_cast<uint64_t>(pool.length));
}

// The first free entry of an owner list, now owned by `owner`; -1 when none.
template <typename Owners>
int takeFirstFree(Owners& owners, int owner) {
    for (std::size_t i = 0; i < owners.size(); ++i) {
        if (owners[i] < 0) {
            owners[i] = static_cast<int16_t>(owner);
            return static_cast<int>(i);
        }
    }
    return -1;
}

template <typename Owners>
void giveBack(Owners& owners, int slot) {
    if (slot >= 0 && static_cast<std::size_t>(slot) < owners.size()) owners[slot] = -1;
}

} // namespace

void Engine::acquireDsp(Block& block, int owner) {
    block.dspSlot = -1;
    int slot = -1;
    switch (block.type) {
    case BlockType::FxReverb:
        slot = reverbPool.acquire(owner);
        if (slot >= 0) bindLines(block.reverb.lines, reverbPool, slot);
        break;
    case BlockType::FxStereoDelay:
        slot = delayPool.acquire(owner);
        if (slot >= 0) bindLines(block.delay.lines, delayPool, slot);
        break;
    case BlockType::FxChorus:
        slot = chorusPool.acquire(owner);
        if (slot >= 0) bindLines(block.chorus.lines, chorusPool, slot);
        break;
    case BlockType::FxPitchShifter:
        slot = shifterPool.acquire(owner);
        if (slot >= 0) bindLines(block.shifter.lines, shifterPool, slot);
        break;
    case BlockType::FxCompressor:
        slot = takeFirstFree(compressorOwners, owner);
        if (slot >= 0) setUpCompressor(compressors[slot], sampleRate);
        // The level meter starts at the bottom, with or without a compressor.
        block.readout[0] = -100.0f;
        break;
    case BlockType::FxConvolver:
        slot = takeFirstFree(convolverOwners, owner);
        if (slot >= 0) {
            convolvers[slot].reset();
            block.ownKernel = false; // the default room until a sample is attached
        }
        break;
    case BlockType::PowerSoundLaser: slot = takeFirstFree(listenOwners, owner); break;
    case BlockType::SourceStage:
        // Stage engines do not nest: a stage block inside a stage has no world.
        if (!isStage) {
            slot = takeFirstFree(stageOwners, owner);
            if (slot >= 0) {
                stages[slot] = nullptr;
                stageNoteCount[slot] = 0;
            }
        }
        break;
    case BlockType::SourceNoise:
        for (int v = 0; v < kVoicesPerBlock; ++v) seeds::noiseVoice(block.voices[v].noiseRng, block.id, seed, v);
        break;
    default: break;
    }
    block.dspSlot = static_cast<int16_t>(slot);
}

void Engine::releaseDsp(Block& block) {
    const int slot = block.dspSlot;
    if (slot >= 0) {
        switch (block.type) {
        case BlockType::FxReverb: giveBack(reverbPool.owners, slot); break;
        case BlockType::FxStereoDelay: giveBack(delayPool.owners, slot); break;
        case BlockType::FxChorus: giveBack(chorusPool.owners, slot); break;
        case BlockType::FxPitchShifter: giveBack(shifterPool.owners, slot); break;
        case BlockType::FxCompressor: giveBack(compressorOwners, slot); break;
        case BlockType::FxConvolver: giveBack(convolverOwners, slot); break;
        case BlockType::PowerSoundLaser: giveBack(listenOwners, slot); break;
        case BlockType::SourceStage:
            // The stage engine itself is its owner's to retire.
            if (slot < kMaxStages) {
                stageOwners[slot] = -1;
                stages[slot] = nullptr;
            }
            break;
        default: break;
        }
    }
    block.dspSlot = -1;
}

} // namespace quillorn
