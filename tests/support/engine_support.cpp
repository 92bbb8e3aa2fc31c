/*
 * Builds engines and commands for tests and drives the engine clock. Each command builder fills
 * one Command and packs its extra arguments into the generic value, x, y and param fields. The
 * render helpers split a run into process calls on fixed buffers. runTicks gets its frame count
 * from tickSample, which maps 240 ticks per second onto the clock anchor. The hash functions feed
 * a determinism::Hasher in a fixed field order, so a change to that order or to the field set
 * moves every recorded hash.
 */
#include "support/engine_support.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace quillorn::test {

std::unique_ptr<Engine> makeEngine(int32_t sampleRate, uint64_t seed) {
    EngineConfig config;
    config.sampleRate = sampleRate;
    config.seed = seed;
    config.masterCompressor = true;
    config.hostInputMode = true;
    return Engine::create(config);
}

// Only the rate and seed come from the parent; the compressor and host input flags keep their
// config defaults.
std::unique_ptr<Engine> makeStageEngine(const Engine& parent) {
    EngineConfig config;
    config.sampleRate = parent.sampleRate;
    config.seed = parent.seed;
    config.isStage = true;
    config.parent = &parent;
    return Engine::create(config);
}

namespace {

Command make(Command::Type type, uint32_t id, int64_t atSample) {
    Command c;
    c.type = type;
    c.id = id;
    c.atSample = atSample;
    return c;
}

} // namespace

Command addBlock(uint32_t id, gen::BlockType type, double x, double y, int64_t atSample) {
    Command c = make(Command::Type::AddBlock, id, atSample);
    c.blockType = type;
    c.x = x;
    c.y = y;
    return c;
}

Command removeBlock(uint32_t id, int64_t atSample) { return make(Command::Type::RemoveBlock, id, atSample); }

Command moveBlock(uint32_t id, double x, double y, int64_t atSample) {
    Command c = make(Command::Type::MoveBlock, id, atSample);
    c.x = x;
    c.y = y;
    return c;
}

// The parameter index is cut to uint8_t, so an index above 255 wraps.
Command setParam(uint32_t id, int param, double value, int64_t atSample) {
    Command c = make(Command::Type::SetParam, id, atSample);
    c.param = static_cast<uint8_t>(param);
    c.value = value;
    return c;
}

Command setMaster(double gain) {
    Command c = make(Command::Type::SetMaster, 0, -1);
    c.value = gain;
    return c;
}

Command press(uint32_t id, bool hold) {
    Command c = make(Command::Type::Press, id, -1);
    c.value = hold ? 1.0 : 0.0;
    return c;
}

// Packs bpm into value, the beat into x (-1 by default) and reanchor as 1.0 or 0.0 into y.
Command tempo(double bpm, double atBeat, bool reanchor) {
    Command c = make(Command::Type::Tempo, 0, -1);
    c.value = bpm;
    c.x = atBeat;
    c.y = reanchor ? 1.0 : 0.0;
    return c;
}

Command worldPower(bool on, bool keepParticles) {
    Command c = make(Command::Type::WorldPower, 0, -1);
    c.value = on ? 1.0 : 0.0;
    c.x = keepParticles ? 1.0 : 0.0;
    return c;
}

Command relink(uint32_t a, uint32_t b) {
    Command c = make(Command::Type::Relink, a, -1);
    // The second id travels as a double in value.
    c.value = b;
    return c;
}

Command resetLogic(uint32_t id) { return make(Command::Type::Reset, id, -1); }

// The note goes in param as a uint8_t, the velocity in value and the channel in x; id holds the
// controller.
Command noteOn(uint32_t controller, gen::BlockType inputs, int note, double velocity, int channel) {
    Command c = make(Command::Type::NoteOn, controller, -1);
    c.blockType = inputs;
    c.param = static_cast<uint8_t>(note);
    c.value = velocity;
    c.x = channel;
    return c;
}

Command noteOff(uint32_t controller, gen::BlockType inputs, int note, int channel) {
    Command c = make(Command::Type::NoteOff, controller, -1);
    c.blockType = inputs;
    c.param = static_cast<uint8_t>(note);
    c.x = channel;
    return c;
}

// changedParam is set only around configureDsp, so the configuration can see which parameter
// moved; 255 afterwards means none.
void configureParam(Engine& engine, uint32_t id, int param, double value) {
    Block& b = blockOf(engine, id);
    b.params[static_cast<std::size_t>(param)] = value;
    b.changedParam = static_cast<uint8_t>(param);
    engine.configureDsp(b);
    b.changedParam = 255;
}

void startVoice(Engine& engine, uint32_t id, int voice, double pitch) {
    Block& b = blockOf(engine, id);
    Voice& v = b.voices[static_cast<std::size_t>(voice)];
    v.on = 1;
    // The block's stamp is bumped first, so each started voice gets a newer stamp than any voice
    // started before it.
    v.onStamp = static_cast<uint64_t>(++b.voiceStamp);
    v.envelopeStage = 1;
    v.envelopeLevel = 0.0;
    v.gain = v.velocityGain = v.startGain = 1.0;
    v.slideCoefficient = 1.0;
    v.glideLeft = 0;
    v.pitch = pitch;
    v.startTick = engine.tick;
    // Parameter 3 scaled by the sample's own rate gives the start as a frame position; with no
    // frames loaded the voice is left not playing.
    v.samplePosition = b.params[3] * b.sample.sampleRate; // startPosition of the sample sources
    v.samplePlaying = b.sample.frames != 0 ? 1 : 0;
    engine.applyPitch(b, v); // tunes the oscillators as a gate leaves them
}

void applyAll(Engine& engine, std::initializer_list<Command> commands) {
    for (const Command& c : commands) engine.apply(c);
}

bool pushAll(Engine& engine, std::initializer_list<Command> commands) {
    bool all = true;
    // push is called before the &&, so every command is still pushed after one has been dropped;
    // the result is false if any push failed.
    for (const Command& c : commands) all = engine.push(c) && all;
    return all;
}

Block& blockOf(Engine& engine, uint32_t id) {
    const int slot = engine.slotOf(id);
    // Aborts here instead of indexing blocks with a negative slot.
    if (slot < 0) std::abort(); // a test asked for a block it never added
    return engine.blocks[slot];
}

// The const overload reuses the mutable lookup and only reads through it.
const Block& blockOf(const Engine& engine, uint32_t id) { return blockOf(const_cast<Engine&>(engine), id); }

int64_t tickSample(const Engine& engine, uint32_t k) {
    // The subtraction is unsigned, so a k before the anchor wraps to a huge count instead of going
    // negative.
    const uint32_t since = k - engine.tickAtSync;
    // At 48000 Hz, 3 ticks after the anchor fall 3*48000/240 = 600 samples after samplesAtSync. At
    // 44100 Hz one tick gives 183, because 183.75 is floored. Widening to 64 bits keeps since*rate
    // from overflowing.
    return static_cast<int64_t>(uint64_t{since} * static_cast<uint64_t>(engine.sampleRate) / 240u) +
           engine.samplesAtSync;
}

Audio renderFrames(Engine& engine, int frames, int callSize) {
    // Both channels are sized in full before rendering, so the process loop itself allocates
    // nothing.
    Audio out{std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
    renderInto(engine, out.left.data(), out.right.data(), frames, callSize);
    return out;
}

void renderInto(Engine& engine, float* left, float* right, int frames, int callSize) {
    for (int done = 0; done < frames;) {
        // The last call renders the remainder: 1000 frames in calls of 512 run as 512 and then
        // 488.
        const int n = std::min(callSize, frames - done);
        engine.process(left + done, right + done, static_cast<unsigned>(n));
        done += n;
    }
}

void runTicks(Engine& engine, int ticks) {
    // Fixed stack buffers that every call overwrites; the audio is discarded.
    std::array<float, 1024> left{}, right{};
    // The tick due now has not run yet: it runs at the start of these frames.
    int64_t frames = tickSample(engine, engine.tick + static_cast<uint32_t>(ticks)) - engine.sampleCounter;
    // Nothing is rendered when the target sample is not ahead of sampleCounter.
    while (frames > 0) {
        // At most 1024 frames per call, so each call fits the buffers.
        const auto n = static_cast<unsigned>(std::min<int64_t>(frames, 1024));
        engine.process(left.data(), right.data(), n);
        frames -= n;
    }
}

namespace {

void hashBlock(determinism::Hasher& h, const Block& b) {
    h.add(b.id);
    h.add(static_cast<uint32_t>(b.type));
    h.add(b.x);
    h.add(b.y);
    h.add(b.serial);
    h.add(b.createdAt);
    for (double p : b.params) h.add(p);
    for (int32_t v : {b.staticPower, b.hitCount, b.pulseCount, b.beamPower, b.notePower, b.pressHold, b.keyPower,
                      b.heldKeyCount, b.emitTicks, b.counterStep, b.voiceCount, b.monoVoice, b.heldNoteCount,
                      b.arrNoteCount, b.arpStep, b.arpTicks, static_cast<int32_t>(b.dspSlot)})
        h.add(v);
    // Only the live entries of hitUntil and pulseAt are hashed, so stale slots past the counts
    // leave the hash unchanged.
    for (int i = 0; i < b.hitCount; ++i) h.add(b.hitUntil[i]);
    for (int i = 0; i < b.pulseCount; ++i) h.add(b.pulseAt[i]);
    for (uint32_t v : {uint32_t{b.noteFire}, uint32_t{b.sounding}, b.gapUntil, uint32_t{b.beamCut}, uint32_t{b.struck},
                       uint32_t{b.litValid}, b.holdUntil, uint32_t{b.listenOpen}, uint32_t{b.logicState},
                       uint32_t{b.laserArmed}, uint32_t{b.arranged}, uint32_t{b.arrangeActive}})
        h.add(v);
    h.add(b.lastSlot);
    h.add(b.baseAngle);
    h.add(b.armedBeat);
    h.add(b.level);
    h.add(b.beamLength);
    h.add(b.rng.state);
    for (float r : b.readout) h.add(r);
    for (const Voice& v : b.voices) {
        h.add(static_cast<uint32_t>(v.on));
        h.add(v.input);
        h.add(v.note);
        h.add(v.channel);
        h.add(static_cast<uint32_t>(v.envelopeStage));
        h.add(v.pitch);
        h.add(v.offset);
        h.add(v.bend);
        h.add(v.gain);
        h.add(v.glideLeft);
        h.add(v.startTick);
    }
}

} // namespace

void hashEvents(determinism::Hasher& h, const Engine& e) {
    h.add(e.eventCount);
    h.add(e.droppedEvents);
    // Only the first eventCount entries are hashed, after the counts, so older log contents do not
    // count.
    for (int i = 0; i < e.eventCount; ++i) {
        const Event& ev = e.events[i];
        h.add(ev.sample);
        h.add(ev.tick);
        h.add(static_cast<uint32_t>(ev.type));
        h.add(ev.block);
        h.add(ev.other);
    }
}

void hashReadouts(determinism::Hasher& h, const Engine& e) {
    std::array<Engine::Monitor, 64> monitors;
    // Each count is hashed before the entries, so two worlds with different counts hash
    // differently even when their entries begin the same way.
    const int m = e.monitors(monitors.data(), 64);
    h.add(m);
    for (int i = 0; i < m; ++i) {
        h.add(monitors[i].id);
        for (float v : monitors[i].values) h.add(v);
    }
    std::array<Engine::Playhead, 64> playheads;
    const int p = e.playheads(playheads.data(), 64);
    h.add(p);
    for (int i = 0; i < p; ++i) {
        h.add(playheads[i].id);
        h.add(playheads[i].position);
    }
}

void hashWorld(determinism::Hasher& h, const Engine& e) {
    h.add(e.sampleCounter);
    h.add(e.tick);
    h.add(e.samplesAtSync);
    h.add(e.tickAtSync);
    h.add(e.bpm);
    h.add(e.beat);
    h.add(static_cast<uint32_t>(e.running));
    h.add(e.rng.state);
    h.add(e.masterGain);
    h.add(e.readIndex.load());
    h.add(e.writeIndex.load());

    h.add(e.activeCount);
    // Blocks are hashed in active-list order together with their slot, so the same blocks in other
    // slots or in another order give a different hash.
    for (int i = 0; i < e.activeCount; ++i) {
        const int slot = e.active[i];
        h.add(static_cast<int32_t>(slot));
        hashBlock(h, e.blocks[slot]);
    }
    // Every link with its age, in active-list order.
    for (int i = 0; i < e.activeCount; ++i)
        for (int j = 0; j < e.activeCount; ++j) {
            const int a = e.active[i], b = e.active[j];
            // The a < b test visits each unordered pair of slots once, whichever of the two comes
            // first in the active list.
            if (a < b && e.graph.linked(a, b)) h.add(e.graph.ageOf(a, b));
        }
    h.add(e.chains.chainCount);
    for (int c = 0; c < e.chains.chainCount; ++c) {
        h.add(static_cast<uint32_t>(e.chains.chainStart[c]));
        h.add(static_cast<uint32_t>(e.chains.chainLength[c]));
        for (int i = e.chains.chainStart[c]; i < e.chains.chainStart[c] + e.chains.chainLength[c]; ++i)
            h.add(static_cast<uint32_t>(e.chains.order[i]));
    }
    h.add(static_cast<uint32_t>(e.routingChanged));

    hashReadouts(h, e);
    std::array<uint32_t, 2 * Engine::kPairScratch> pairs; // 32 KB of stack
    const int n = e.connections(pairs.data(), Engine::kPairScratch);
    h.add(n);
    // Only the 2*n entries filled by connections are hashed; the rest of the scratch array is
    // never read.
    for (int i = 0; i < 2 * n; ++i) h.add(pairs[i]);

    hashMotion(h, e);
    hashEvents(h, e);
}

void hashMotion(determinism::Hasher& h, const Engine& e) {
    h.add(e.particleCount);
    for (int i = 0; i < e.particleCount; ++i) {
        const Engine::Particle& p = e.particles[i];
        for (double v : {p.x, p.y, p.vx, p.vy}) h.add(v);
        h.add(p.life);
        h.add(p.value);
        h.add(static_cast<uint32_t>(p.fresh));
    }
    h.add(e.beamCount);
    for (int i = 0; i < e.beamCount; ++i) {
        const Engine::BeamSegment& s = e.beams[i];
        h.add(s.laser);
        for (double v : {s.x1, s.y1, s.x2, s.y2}) h.add(v);
    }
}

void hashLayout(determinism::Hasher& h, const Engine& e) {
    h.add(e.sampleCounter);
    h.add(e.tick);
    h.add(e.samplesAtSync);
    h.add(e.tickAtSync);
    h.add(e.bpm);
    h.add(e.beat);
    h.add(static_cast<uint32_t>(e.running));
    h.add(e.masterGain);
    // Only the particle count: particle state is left out of the layout hash.
    h.add(e.particleCount);
    h.add(e.activeCount);
    for (int i = 0; i < e.activeCount; ++i) {
        const int slot = e.active[i];
        const Block& b = e.blocks[slot];
        h.add(static_cast<int32_t>(slot));
        h.add(b.id);
        h.add(static_cast<uint32_t>(b.type));
        h.add(b.x);
        h.add(b.y);
        h.add(b.serial);
        for (double p : b.params) h.add(p);
        h.add(b.pressHold);
        h.add(static_cast<int32_t>(b.dspSlot));
        h.add(b.createdAt);
    }
    std::array<uint32_t, 2 * Engine::kPairScratch> pairs; // 32 KB of stack
    const int n = e.connections(pairs.data(), Engine::kPairScratch);
    h.add(n);
    for (int i = 0; i < 2 * n; ++i) h.add(pairs[i]);
    // Unlike hashWorld, the chain starts are left out; only each chain's length and member order
    // count.
    h.add(e.chains.chainCount);
    for (int c = 0; c < e.chains.chainCount; ++c) {
        h.add(static_cast<uint32_t>(e.chains.chainLength[c]));
        for (int i = e.chains.chainStart[c]; i < e.chains.chainStart[c] + e.chains.chainLength[c]; ++i)
            h.add(static_cast<uint32_t>(e.chains.order[i]));
    }
    for (int i = 0; i < e.eventCount; ++i) {
        const Event& ev = e.events[i];
        // Only Connect and Disconnect events are kept; every other type is skipped.
        if (ev.type != Event::Type::Connect && ev.type != Event::Type::Disconnect) continue;
        h.add(ev.sample);
        h.add(ev.tick);
        h.add(static_cast<uint32_t>(ev.type));
        h.add(ev.block);
        h.add(ev.other);
    }
}

uint64_t worldHash(const Engine& engine) {
    // A fresh Hasher, so the result depends on this engine alone.
    determinism::Hasher h;
    hashWorld(h, engine);
    return h.value();
}

} // namespace quillorn::test
