// One block world: the main world of a patch, or the inner world of one
// source.stage block (a stage engine).
//
// Everything an engine uses while it runs lives in storage fixed when it is built:
// its clock and random stream, a 1024-command queue, 512 block slots, links and
// chains, particles, beams, the event log, effect pools, block compressors,
// convolvers, listen buses, stage slots and the master bus. Commands, ticks and
// rendering take no locks, make no system calls and allocate nothing.
//
// Threads: the constructor, the destructor, attachSample and attachStage run on
// the message thread while the engine is not being rendered. push is called by the
// one producer (the message thread); everything else runs on the engine's one
// consumer at a time (the audio thread, or the message thread while processing is
// suspended). The read access (blocks, particles, beams, the event log, the
// readouts) is valid between process calls.
//
// Members are public and named as the rest of the system refers to them: tests,
// tools and the processor read engine state through these names. The comment on
// each group of functions names the source file that holds them.
#pragma once

#include "quillorn/block.h"
#include "quillorn/block_grid.h"
#include "quillorn/catalogue.h"
#include "quillorn/command.h"
#include "quillorn/dmath.h"
#include "quillorn/dsp.h"
#include "quillorn/event.h"
#include "quillorn/links.h"

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillorn {

class Engine;

// What an engine is created with.
struct EngineConfig {
    int32_t sampleRate = 48000;    // Hz; clamped to at least 1
    uint64_t seed = 0;             // the patch seed
    bool masterCompressor = true;  // run the master bus through the master compressor
    bool hostInputMode = true;     // microphone blocks pass the host input through
    bool isStage = false;          // a stage engine
    const Engine* parent = nullptr; // shares the parent's tables and default impulse
};

class alignas(64) Engine {
public:
    // Fixed sizes.
    static constexpr int kQueueSize = 1024;
    static constexpr int kMaxParticles = 4096;
    static constexpr int kMaxBeams = 1024;
    static constexpr int kEventCapacity = 65536;
    static constexpr int kMaxStages = 8;
    static constexpr int kStageNoteCapacity = 32;
    static constexpr int kListenBuses = 8;
    static constexpr int kChunkFrames = 1024;  // frames rendered at most in one go
    static constexpr int kTicksPerSecond = 240;
    static constexpr int kPairScratch = 4096;
    static constexpr int kMaxSplits = 256; // prism splits of particles in one tick

    // Keyboard settings handed into a stage engine for its input.stage-in blocks.
    struct OutsideKeys {
        double glide = 0.05; // s
        bool polyphonic = true;
        bool keysSetPitch = false;
    };

    // Delay memory for one kind of pooled effect: `slots` owners, each owning
    // `channels` consecutive lines of `length` floats (a power of two).
    struct FxPool {
        int32_t channels = 0;
        int32_t slots = 0;
        int32_t length = 0;
        std::vector<float> data;     // channels x length x slots, zeroed
        std::vector<int16_t> owners; // per slot: -1 free, else the owning block's slot

        // Sizes and clears the pool. Allocates; construction only.
        void init(int channelCount, unsigned lineLength, int slotCount);
        // The first free slot, now owned by `owner`; -1 when none is free.
        int acquire(int owner);
        // Line `line` (0 .. channels - 1) of slot `slot`.
        float* lineOf(int slot, int line) {
            return data.data() + (static_cast<std::size_t>(slot) * channels + line) * length;
        }
    };

    // One live particle.
    struct Particle {
        double x = 0.0;  // grid units
        double y = 0.0;
        double vx = 0.0; // grid units per tick
        double vy = 0.0;
        int32_t life = 0;    // ticks left
        float value = 0.0f;  // in [2, 3), drawn at emission
        uint8_t fresh = 0;   // 1 from emission until the first move
    };

    // One traced piece of laser beam.
    struct BeamSegment {
        uint32_t laser = 0; // the laser's id
        double x1 = 0.0;    // grid units
        double y1 = 0.0;
        double x2 = 0.0;
        double y2 = 0.0;
    };

    // One block readout: the block id and four values whose meaning depends on the
    // block type.
    struct Monitor {
        uint32_t id = 0;
        std::array<float, 4> values{};
    };

    // One sample playhead of a playing sample voice or grain.
    struct Playhead {
        uint32_t id = 0;
        float position = 0.0f; // seconds into the sample
    };

    // A linked pair by age: the sort space of connections().
    struct PairAge {
        uint32_t age = 0;
        uint16_t first = 0;  // slot
        uint16_t second = 0; // slot
    };

    // A note forwarded into a stage engine.
    struct StageNote {
        uint32_t controller = 0; // id of the controller it came from
        uint8_t note = 0;
        uint8_t channel = 0;
        uint8_t forwardedNote = 0;
    };

    // The note effects of a slot's chain (-1 where there is none).
    struct NoteFx {
        int arpeggiator = -1;
        int chord = -1;
        int randomNote = -1;
    };

    using Grain = quillorn::Grain;

    // ---- Construction (world/engine.cpp) ----------------------------------------

    // The only way to make an engine: it is far too large for a stack and needs
    // 64-byte alignment.
    static std::unique_ptr<Engine> create(const EngineConfig& config);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- Lookups and read access (world/lookup.cpp) --------------------------------

    // Slot of the block with that id, or -1 (always -1 for id 0).
    int slotOf(uint32_t id) const;
    // The stage engine bound to the source.stage block with that id, or null.
    Engine* stage(uint32_t id) const;
    // The world runs and the stage block's keepParticles is non-zero.
    bool keepsParticles(const Block& stageBlock) const;
    // Both ids are in use and their slots are linked.
    bool connected(uint32_t a, uint32_t b) const;
    // The sum of the six power counters is above 0.
    static bool isPowered(const Block& block) {
        return block.staticPower + block.hitCount + block.beamPower + block.notePower + block.pressHold +
                   block.keyPower > 0;
    }
    // A normalised host value 0..1 to a parameter value, through the catalogue.
    static bool mapAutomation(gen::BlockType type, uint8_t param, double x, double& out);

    // ---- DSP slots (world/dsp_slots.cpp) ------------------------------------------

    // Gives a block the pool, compressor, convolver, listen bus or stage slot its
    // type needs (dspSlot stays -1 when none is free), and seeds noise voices.
    void acquireDsp(Block& block, int owner);
    // Gives the block's slot back.
    void releaseDsp(Block& block);

    // ---- Attachment (world/attachment.cpp) ----------------------------------------

    // Attaches a sample view to the sampler or convolver block with that id; a
    // buffer of 0 frames detaches. False when no such block takes a sample.
    bool attachSample(uint32_t id, const SampleBuffer& buffer);
    // Binds (null: unbinds) the stage engine of the source.stage block with that id.
    bool attachStage(uint32_t id, Engine* stageEngine);

    // ---- Command queue (world/command_queue.cpp) -----------------------------------

    // Producer side: copies the command into the queue; false (dropped) when full.
    [[nodiscard]] bool push(const Command& command);
    // Consumer side: applies the queued commands that are due, in queue order,
    // stopping at the first that is not.
    void applyDueCommands();

    // ---- Commands (world/apply.cpp and the files it names) --------------------------

    // Applies one command at once on the calling (consumer) thread.
    void apply(const Command& command);
    // world/block_commands.cpp
    void applyAddBlock(const Command& command);
    void applyRemoveBlock(const Command& command);
    void applyMoveBlock(const Command& command);
    void applySetParam(const Command& command);
    void applyPress(const Command& command);
    // world/world_commands.cpp
    void applySetMaster(const Command& command);
    void applyTempo(const Command& command);
    void applyWorldPower(const Command& command);
    void applyRelink(const Command& command);
    void applyReset(const Command& command);
    // Each bound stage engine, in stage-slot order, applies its due commands and
    // then this command.
    void applyToStages(const Command& command);

    // ---- Events (world/event_log.cpp) ----------------------------------------------

    void log(Event::Type type, uint32_t block, uint32_t other);
    // Empties the log; droppedEvents is kept.
    void clearEvents();

    // ---- Readouts (world/readouts.cpp) ---------------------------------------------

    // Each writes at most n records into out and returns how many it wrote.
    int monitors(Monitor* out, int n) const;
    int playheads(Playhead* out, int n) const;
    // Linked block ids, two per pair, oldest link first; n counts pairs.
    int connections(uint32_t* out, int n) const;

    // ---- Links (world/topology.cpp; ConnectionGraph and Chains in links.h) ----------

    // The reactions to a change of links around `slot`; oldRow is the slot's row of
    // links before the change.
    void onTopologyChanged(int slot, const std::bitset<kMaxBlocks>& oldRow);

    // ---- Control tick (tick/) -------------------------------------------------------

    // tick/run_tick.cpp: one control tick, a named sequence of stages.
    void runTick();
    // tick/power.cpp
    void recomputeStaticPower();
    void releaseUnheldKeys();
    void endCuts();
    bool gapsOnHit(const Block& block) const;
    void powerGap(Block& block);
    bool gateOpen(const Block& gate) const;
    // tick/gates.cpp
    void updateGates();
    void restrike(int slot);
    // tick/strikes.cpp
    void expireHits();
    void particleHit(Block& block);
    void strikeAgain(Block& block);
    bool heldOnlyByHits(const Block& block) const;
    void pulse(Block& block, int ticks);
    // tick/pulses.cpp
    void fireDelayedPulses();
    void firePulse(Block& pulseBlock);
    void pulseConnected(Block& pulseBlock, int ticks);
    // tick/emitters.cpp
    void runEmitters();
    int64_t beatSlotAt(const Block& emitter, double atBeat) const;
    void emit(Block& emitter);
    void emit(Block& emitter, double angleDegrees);
    // tick/prisms.cpp
    void turnPrisms();
    // tick/particles.cpp
    void moveParticles();
    // Whether the block in `slot` takes the particle (logging and acting on it).
    bool particleTaken(int slot, const Particle& particle);
    // tick/logic.cpp
    void logicHit(Block& block);
    bool advanceCounter(Block& counter);
    bool chanceRoll(Block& chance);
    // tick/sound_lasers.cpp
    void runSoundLasers();
    // tick/lasers.cpp
    void runLasers();
    void traceBeam(int slot, double angleDegrees, double length, std::bitset<kMaxBlocks>& litSet,
                   double& firstFraction);
    void releaseLaser(Block& laser);
    void beamStrike(Block& block);
    // The angle of a shining power.laser for this tick.
    void turnLaser(Block& laser);
    // Traces a shining laser's beam and strikes, powers and unpowers what it lights.
    void shine(int slot, bool wasStruck);
    // tick/transport.cpp
    void resyncToTransport(double atBeat);

    // ---- Notes and voices (voices/) -------------------------------------------------

    // voices/notes.cpp
    void applyNote(const Command& command);
    void applyExpression(const Command& command);
    bool controllerHears(const Block& controller, const Command& command) const;
    bool acceptsChannel(const Block& controller, int channel) const;
    bool polyOf(const Block& controller) const;
    double glideOf(const Block& controller) const;
    double controllerMods(int slot) const;
    void keyAim(Block& powerSource, int note, bool on);
    // voices/voice_allocation.cpp
    void voiceOn(int slot, unsigned input, int note, bool poly, double glide, bool useChainEnvelope, int channel,
                 double offset);
    void voiceOff(int slot, unsigned input, int note, int channel);
    void releaseVoice(int slot, int voice);
    void refreshVoices(int slot);
    void updateNotePower(Block& block);
    // voices/pitch.cpp
    void setPitch(int slot, int voice, double glideSeconds);
    void applyPitch(Block& block, Voice& voice);
    // voices/stage_notes.cpp
    void forwardToStage(const Block& stageBlock, const Block& controller, const Command& command);
    void releaseStageNotes();
    void setOutsideKeys(const OutsideKeys& keys);
    // voices/arrangement.cpp
    bool keysSetPitch(const Block& controller) const;
    NoteFx noteFxFor(int slot) const;
    bool wantsArranged(int slot) const;
    void arrangedKey(int slot, const Block& controller, int note, int channel, bool on);
    void arrange(int slot, bool fresh, bool fromKey);
    int pickRandom(Block& randomNote, int fallbackNote);
    void stepArps();
    // voices/modulators.cpp
    void runModulators();
    void paramChanged(int slot, unsigned char param);
    // voices/source_voices.cpp: each source block's voices into chainL.
    void renderSourceVoices(Block& block, int n);
    void renderGranular(Block& block, int n);

    // ---- Rendering (render/) --------------------------------------------------------

    // render/process.cpp: the audio entry point. Renders n frames into outL and outR
    // (written, not added to); inL and inR are the host input, either may be null.
    void process(const float* inL, const float* inR, float* outL, float* outR, unsigned n);
    void process(float* outL, float* outR, unsigned n) { process(nullptr, nullptr, outL, outR, n); }
    // render/render.cpp
    void render(float* outL, float* outR, int n);
    void renderChain(int chain, int n);
    void addHostInput(const Block& block, int n);
    void listen(int n);
    // render/routing_fade.cpp
    void beginRoutingFade();
    void switchRouting();
    // render/configure_dsp.cpp
    void configureDsp(Block& block);
    Adsr envelopeFor(int slot) const;

    // ---- State ----------------------------------------------------------------------

    bool steppingArps = false;   // the arpeggiators are stepping inside a tick
    OutsideKeys outsideKeys{};
    int64_t samplesAtSync = 0;   // sample counter at the last clock anchor
    uint32_t tickAtSync = 0;     // tick number at the last clock anchor
    int32_t sampleRate = 48000;  // Hz
    double smoothCoef = 0.0;     // 5 ms one-pole smoothing coefficient
    Pcg32 rng{};                 // the engine's random stream
    int64_t sampleCounter = 0;   // samples rendered so far: the time base of atSample
    uint32_t tick = 0;           // control ticks run so far
    double bpm = 120.0;
    bool running = true;         // world power
    double beat = 0.0;           // beat position
    uint64_t nextSerial = 1;

    // The command queue: one producer, one consumer. The counters only grow; the
    // slot of counter value c is c mod kQueueSize. Each counter has a cache line of
    // its own so the two threads never share one.
    std::array<Command, kQueueSize> ring{};
    alignas(64) std::atomic<uint64_t> writeIndex{0}; // commands ever pushed
    alignas(64) std::atomic<uint64_t> readIndex{0};  // commands ever applied from the queue

    alignas(64) std::array<Block, kMaxBlocks> blocks{};
    std::array<uint16_t, kMaxBlocks> active{}; // slots in use, in the order added
    int32_t activeCount = 0;
    ConnectionGraph graph{};
    mutable std::array<PairAge, kPairScratch> pairScratch{};
    Chains chains{};
    std::array<Particle, kMaxParticles> particles{};
    int32_t particleCount = 0;
    std::array<Event, kEventCapacity> events{};
    int32_t eventCount = 0;
    uint64_t droppedEvents = 0;
    uint64_t seed = 0;

    // Render scratch
    std::array<float, kChunkFrames> chainL{};
    std::array<float, kChunkFrames> chainR{};
    std::array<float, kChunkFrames> mixL{};
    std::array<float, kChunkFrames> mixR{};
    std::array<float, kChunkFrames> hostL{};
    std::array<float, kChunkFrames> hostR{};
    std::array<float, kChunkFrames> directL{};
    std::array<float, kChunkFrames> directR{};
    bool chainHasHost = false;
    std::array<double, kChunkFrames> pitchMod{}; // cents per frame
    bool chainHasPitchMod = false; // the chain being rendered holds an fx.scuzz or fx.vibrato

    // Delay memory of fx.reverb, fx.stereo-delay, fx.chorus and fx.pitch-shifter.
    FxPool reverbPool{};
    FxPool delayPool{};
    FxPool chorusPool{};
    FxPool shifterPool{};

    // Convolution slots of fx.convolver; each kernel holds a block's own impulse.
    std::vector<dsp::Convolver> convolvers;
    std::vector<dsp::ConvolutionKernel> kernels;
    std::vector<int16_t> convolverOwners;
    std::shared_ptr<const dsp::ConvolutionKernel> defaultKernel; // the default room

    // Compressor slots of fx.compressor.
    std::vector<dsp::MasterCompressor> compressors;
    std::vector<int16_t> compressorOwners;

    // Listen buses of power.sound-laser, kChunkFrames floats each.
    std::vector<float> listenBuffers;
    std::array<int16_t, kListenBuses> listenOwners{};
    double listenCoef = 0.0; // 50 ms level follower

    // Routing crossfade and the host input of the current process call.
    Chains routing{};
    Chains oldRouting{};
    uint8_t fadeState = 0;   // 0 none, 1 fading out, 2 fading in
    int32_t fadePos = 0;
    int32_t fadeLength = 1;  // frames of one fade
    bool routingChanged = false;
    std::bitset<kMaxBlocks> fadeChains;
    const float* hostInL = nullptr;
    const float* hostInR = nullptr;
    int32_t hostOffset = 0;  // offset of the current chunk in the host buffers

    dsp::MasterCompressor master{};

    // Read-only tables, shared by every engine at this rate.
    std::shared_ptr<const dsp::TableBank> tables;
    std::shared_ptr<const dsp::WavetableBank> wavetables;

    // Stage engines by stage slot, owned elsewhere.
    std::array<Engine*, kMaxStages> stages{};
    std::array<int16_t, kMaxStages> stageOwners{};
    std::array<std::array<StageNote, kStageNoteCapacity>, kMaxStages> stageNotes{};
    std::array<int32_t, kMaxStages> stageNoteCount{};
    std::vector<float> stageBuffers; // kMaxStages x 2 x kChunkFrames; empty in a stage engine
    std::array<float, kChunkFrames> stageL{};
    std::array<float, kChunkFrames> stageR{};
    bool chainHasStage = false;

    bool isStage = false;
    bool compressorOn = true;
    bool hostInputMode = true;
    double masterGain = 0.25;

    std::array<BeamSegment, kMaxBeams> beams{};
    int32_t beamCount = 0;

    // Tick scratch, rewritten by every tick.
    struct Split {
        uint16_t slot = 0;   // the prism
        double speed = 0.0;  // grid units per tick
        int32_t life = 0;    // ticks
    };
    uint32_t staticPowerRecomputes = 0; // counts recomputeStaticPower runs
    std::array<uint16_t, kMaxParticles> struckEmitters{}; // slots, in the order struck
    int32_t struckEmitterCount = 0;
    std::array<Split, kMaxSplits> splits{};
    int32_t splitCount = 0;
    std::array<uint16_t, kMaxBlocks> gridOrder{}; // blocks particles can strike, last added first
    BlockGrid grid{};
    bool particleGrid = true; // false tests every block for every particle (same results, slower)
    std::array<uint8_t, kMaxBlocks> cutBefore{}; // beamCut of each slot before the lasers ran
    std::bitset<kMaxBlocks> litScratch;

private:
    explicit Engine(const EngineConfig& config);
};

} // namespace quillorn
