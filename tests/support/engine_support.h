// Shared helpers for tests (and determinism workloads) that need a world: building
// engines, making commands, and driving the clock.
//
//     auto engine = quillorn::test::makeEngine();
//     applyAll(*engine, {addBlock(1, BlockType::SourceTone, 0, 0), addBlock(2, BlockType::FxReverb, 3, 0)});
//     runTicks(*engine, 240);                  // one second of world time
//     EXPECT_EQ(allocationsWhileTicking(*engine, 10), 0);
#pragma once

#include "quillorn/engine.h"

#include "determinism/harness.h"
#include "support/allocation_counter.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace quillorn::test {

// An engine as the processor builds one: {rate, seed, master compressor on, host
// input mode on, top level}.
std::unique_ptr<Engine> makeEngine(int32_t sampleRate = 48000, uint64_t seed = 1);
// A stage engine for `parent`: the parent's rate and seed.
std::unique_ptr<Engine> makeStageEngine(const Engine& parent);

// Commands, as the loaders and the page build them. atSample -1: due at once.
Command addBlock(uint32_t id, gen::BlockType type, double x = 0.0, double y = 0.0, int64_t atSample = -1);
Command removeBlock(uint32_t id, int64_t atSample = -1);
Command moveBlock(uint32_t id, double x, double y, int64_t atSample = -1);
Command setParam(uint32_t id, int param, double value, int64_t atSample = -1);
Command setMaster(double gain);
Command press(uint32_t id, bool hold);
Command tempo(double bpm, double atBeat = -1.0, bool reanchor = false);
Command worldPower(bool on, bool keepParticles = false);
Command relink(uint32_t a, uint32_t b);
Command resetLogic(uint32_t id); // 0: every particle
Command noteOn(uint32_t controller, gen::BlockType inputs, int note, double velocity = 1.0, int channel = 0);
Command noteOff(uint32_t controller, gen::BlockType inputs, int note, int channel = 0);

// Writes one parameter and configures the block as a parameter change does
// (changedParam is the parameter during the call, 255 after), without a command:
// for tests of the configuration itself.
void configureParam(Engine& engine, uint32_t id, int param, double value);

// Starts voice `voice` of the source block with that id as a note's gate does:
// held, in attack from level 0, at level 1, at `pitch` (Hz for tone and wavetable
// voices, sample frames per engine frame for sample voices and grains), reading
// from the region's start, with the oscillators tuned. For tests that drive voices
// without notes.
void startVoice(Engine& engine, uint32_t id, int voice, double pitch);

// Applies each command at once, in order, as the engine's consumer.
void applyAll(Engine& engine, std::initializer_list<Command> commands);
// Pushes each command; false when the queue dropped any.
bool pushAll(Engine& engine, std::initializer_list<Command> commands);

// The block with that id; aborts when there is none (use slotOf where absence is
// possible).
Block& blockOf(Engine& engine, uint32_t id);
const Block& blockOf(const Engine& engine, uint32_t id);

// The sample at which tick k falls due on the engine's current clock anchor.
int64_t tickSample(const Engine& engine, uint32_t k);

struct Audio {
    std::vector<float> left, right;
};

// Renders `frames` frames with no host input, in process calls of at most
// `callSize` frames, into buffers sized before the first call (so the loop itself
// allocates nothing).
Audio renderFrames(Engine& engine, int frames, int callSize = 512);
// The same into caller-owned buffers of at least `frames` floats.
void renderInto(Engine& engine, float* left, float* right, int frames, int callSize = 512);
// Runs exactly `ticks` further control ticks: renders up to the sample at which
// the next one falls due (the last tick run is tick + ticks - 1). Allocates
// nothing. Exact at 240 Hz and above; below, ticks that share a sample run together.
void runTicks(Engine& engine, int ticks);

// The allocation guard around the audio path: heap allocations made while running
// `ticks` ticks (must be 0). Tests only: it needs the allocation counter.
inline int64_t allocationsWhileTicking(Engine& engine, int ticks) {
    return countAllocations([&] { runTicks(engine, ticks); });
}

// Hashes a whole world: its clock, master gain, power and queue counters; every
// active block's identity, params, power counters, tick, logic, laser and voice
// state and slots; every link with its age; the chains; the readouts (monitors,
// playheads and linked pairs, at the processor's capacities); particles, beams and
// the event log since the last clear. Allocates nothing.
void hashWorld(determinism::Hasher& h, const Engine& engine);
// Only the events logged since the last clear, and the dropped count.
void hashEvents(determinism::Hasher& h, const Engine& engine);
// The monitors' and playheads' readouts, at the processor's capacities (64 each).
void hashReadouts(determinism::Hasher& h, const Engine& engine);
// Only the particles and the beam segments.
void hashMotion(determinism::Hasher& h, const Engine& engine);
// The same as one number.
uint64_t worldHash(const Engine& engine);

// Hashes only what commands and links decide, which no later mechanism of the tick
// or the renderer changes: the clock, master gain and power, each active block's
// identity, position, params, press hold and slots, the linked pairs, the chains,
// and the Connect and Disconnect events. For determinism workloads of the command
// layer, whose hashes must not move when the tick learns new things.
void hashLayout(determinism::Hasher& h, const Engine& engine);

} // namespace quillorn::test
