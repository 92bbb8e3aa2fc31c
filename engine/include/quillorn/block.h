// One block slot of an engine and the voices inside it.
//
// A Block holds every unit record any block type may run (filters, delays, LFOs,
// nine voices with their oscillators), so it is several kilobytes. It lives only in
// an engine's slot array and is never copied: copying is disabled, and a slot goes
// back to a default block in place with reset().
#pragma once

#include "quillorn/catalogue.h"
#include "quillorn/dmath.h"
#include "quillorn/dsp.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>

namespace quillorn {

// Slots per engine.
inline constexpr int kMaxBlocks = 512;
// Voices per block.
inline constexpr int kVoicesPerBlock = 9;
// Grains of a source.granular block.
inline constexpr int kGrainsPerBlock = 12;

// A view of decoded sample data attached to a block. The engine keeps the pointers
// and never copies or frees the data: whoever attached it keeps it alive.
struct SampleBuffer {
    const float* left = nullptr;
    const float* right = nullptr; // null: mono
    uint32_t frames = 0;
    double sampleRate = 0.0;      // Hz; 0 or less means the engine's rate
};

// Envelope settings a voice takes from the fx.envelope block of its chain.
struct Adsr {
    double attack = 0.01;  // s
    double decay = 0.5;    // s
    double sustain = 0.5;  // level 0..1
    double release = 0.01; // s
};

// One grain of a source.granular block.
struct Grain {
    uint8_t active = 0;
    double position = 0.0;  // sample frames
    double increment = 1.0; // sample frames per engine frame
    int32_t age = 0;        // engine frames since the spawn
    int32_t length = 0;     // engine frames
};

// One voice of a source block: held state, envelope, the per-type generators and
// the pitch, level and expression it plays with.
struct Voice {
    uint8_t on = 0;         // held (gate on)
    uint32_t input = 0;     // id of the controller playing it; 0 for the power voice
    int32_t note = -1;      // MIDI note; -1 for the power voice
    uint64_t offStamp = 0;  // the block's voiceStamp when the voice last went off
    uint64_t onStamp = 0;   // ... and on
    std::array<double, 4> envelope{0.01, 0.5, 0.5, 0.01}; // attack s, decay s, sustain, release s
    double envelopeRate = 48000.0; // Hz the envelope runs at
    double envelopeLevel = 0.0;
    double releaseLevel = 0.0;     // level when the release began
    uint8_t envelopeStage = 0;     // 0 off, 1 attack, 2 decay, 3 sustain, 4 release

    dsp::Oscillator oscillator{};           // source.tone
    dsp::TableOscillator tableOscillator{}; // source.wavetable

    // source.noise
    Pcg32 noiseRng{};
    std::array<double, 7> pinkA{}; // pink filter states b0..b6 of the two streams
    std::array<double, 7> pinkB{};
    double brownA = 0.0;           // brown filter states
    double brownB = 0.0;
    double lastNoise = 0.0;        // previous frame's mono value
    int32_t noiseColour = 2;       // 0 white, 1 pink, 2 brown

    double samplePosition = 0.0;   // sample voices: read position in sample frames
    uint8_t samplePlaying = 0;     // sample voices: still reading

    double pitch = 0.0;            // Hz (tone, wavetable) or sample frames per engine frame
    double offset = 0.0;           // extra semitones from arrangement
    double glideTarget = 0.0;
    double glideStep = 0.0;        // pitch change per engine frame
    int32_t glideLeft = 0;         // frames of glide left; 0 = none
    int32_t channel = 0;           // MIDI channel 0..15
    double bend = 0.0;             // semitones, -96..96
    double gain = 1.0;             // level after pressure
    double velocityGain = 1.0;
    double startGain = 1.0;        // the level applied, moved toward gain every frame
    double slideCoefficient = 1.0; // one-pole coefficient set by slide; 1 = open
    double slideState = 0.0;
    uint32_t startTick = 0;        // tick at which the voice was (re)started
    double grainPosition = -1.0;   // source.granular: 0..1 set by slide; -1 = unset
};

struct Block {
    // One entry of the arrangement list: a key held on a controller.
    struct ArrNote {
        // The last chord made for this note.
        struct ChordCache {
            int16_t root = -1000;
            uint8_t key = 255;   // chord number, plus 8 with smoothing; 255 = new
            uint8_t size = 0;
            std::array<int8_t, 4> intervals{};
        };

        int16_t note = 0;
        int16_t channel = 0;
        uint32_t input = 0;       // the controller's id
        uint8_t keysSetPitch = 0; // the controller's keys only set the pitch
        uint8_t poly = 0;         // the controller is polyphonic
        double bend = 0.0;        // semitones
        int16_t randomPick = -1;  // note chosen by a random-note block; -1 = none yet
        ChordCache chord{};
    };

    // A note held in monophonic play.
    struct HeldNote {
        int16_t note = 0;
        int16_t channel = 0;
        uint32_t input = 0;
    };

    static constexpr int kMaxHits = 64;
    static constexpr int kMaxPendingPulses = 16;
    static constexpr int kMaxHeldKeys = 16;
    static constexpr int kMaxHeldNotes = 16;
    static constexpr int kMaxArrNotes = 16;

    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Back to a default block, in place.
    void reset() {
        std::destroy_at(this);
        std::construct_at(this);
    }

    // Identity
    bool inUse = false;
    uint32_t id = 0; // non-zero and unique among the slots in use
    gen::BlockType type = gen::BlockType::SourceAudioIn;
    double x = 0.0;  // grid units
    double y = 0.0;
    uint64_t serial = 0; // the engine's nextSerial when added
    std::array<double, gen::kMaxParams> params{}; // by catalogue index; unused rows stay 0

    // Power counters: powered while their sum is above 0.
    int32_t staticPower = 0; // linked power blocks that are on
    int32_t hitCount = 0;
    std::array<uint32_t, kMaxHits> hitUntil{}; // expiry tick of each hit entry
    int32_t pulseCount = 0;
    std::array<uint32_t, kMaxPendingPulses> pulseAt{}; // power.pulse: ticks of delayed pulses
    int32_t beamPower = 0;  // beams striking it this tick
    int32_t notePower = 0;  // notes held on linked controllers
    int32_t pressHold = 0;  // 1 while Press holds it
    int32_t keyPower = 0;   // 1 while a power source holds keys
    std::array<uint8_t, kMaxHeldKeys> heldKeys{};
    int32_t heldKeyCount = 0;

    // Emitters and lasers
    uint8_t noteFire = 0;   // emit at the next tick
    int32_t emitTicks = 0;  // free-running count toward the next emission
    int64_t lastSlot = -1;  // beat slot of the last synced emission
    double baseAngle = 0.0; // power.laser: the angle its rotation starts from
    uint8_t laserArmed = 0;
    double armedBeat = 0.0;

    uint8_t sounding = 0;   // audio sources: the gate state last acted on
    uint32_t gapUntil = 0;  // power.power: cut until this tick; 0 = not cut
    uint8_t beamCut = 0;    // power.power: a beam cut it this tick
    uint8_t struck = 0;     // fire again at once
    std::bitset<kMaxBlocks> lit; // slots this block's beam lit
    uint8_t litValid = 0;

    // Modulation
    uint32_t modulatedMask = 0; // bit i: param i is moved by modulators
    std::array<double, gen::kMaxParams> baseValues{}; // own value of each modulated param
    double lfoPhase = 0.0;      // fx.lfo: free-running phase, 0..1

    // Sound laser listening, counter and logic
    double level = 0.0;         // level heard on the listen bus
    uint32_t holdUntil = 0;
    uint8_t listenOpen = 0;
    int32_t counterStep = 0;
    uint8_t logicState = 0;     // last logic output, 1 = on
    double beamLength = 0.0;    // length of the laser's first segment, grid units

    // Voices
    std::array<Voice, kVoicesPerBlock> voices{};
    int32_t voiceCount = 1;
    int32_t monoVoice = -1;
    int32_t lastMonoVoice = -1;
    int64_t monoReleasedAt = -1; // engine sample of the last mono release
    std::array<HeldNote, kMaxHeldNotes> heldNotes{};
    int32_t heldNoteCount = 0;
    int64_t voiceStamp = 0;

    // Arrangement
    uint8_t arranged = 0;        // notes go through arrangement
    uint8_t arrangeActive = 0;   // active at its last run
    std::array<ArrNote, kMaxArrNotes> arrNotes{};
    int32_t arrNoteCount = 0;
    ArrNote powerNote{};         // used when the source plays without keys
    uint8_t powerNoteValid = 0;
    std::array<double, 4> prevChord{}; // absolute pitches of the last chord of two notes or more
    int32_t prevChordCount = 0;
    int32_t arpStep = 0;
    uint32_t arpRandom = 0;
    int32_t arpTicks = 0;
    int64_t arpSlot = 0;

    // Samples and grains. The sample rate is the attached sample's (the engine's
    // rate when the buffer gave none).
    SampleBuffer sample{};
    std::array<Grain, kGrainsPerBlock> grains{};
    int32_t grainCountdown = 0;
    int32_t nextGrain = 0;

    Pcg32 rng{}; // the block's own stream, seeded from its id when added

    // DSP units, configured from the params
    dsp::BiquadChainFx<1> filter{};
    float filterGain = 0.0f;
    double micRamp = 0.0;         // source.microphone gate ramp 0..1
    dsp::BiquadChainFx<4> eq{};   // also the sound laser's two band filters (left stages 0, 1)
    double volumeGain = 0.0;
    dsp::DistortionFx distortion{};
    dsp::BitCrusherFx crusher{};
    dsp::PhaserFx phaser{};
    dsp::ChorusFx chorus{};
    dsp::FreeverbFx reverb{};
    dsp::PingPongFx delay{};
    dsp::AutoWahFx wah{};
    dsp::ChompFx chomp{};
    std::array<dsp::Lfo, 2> chopperLfo{}; // left, right
    double chopperDry = 0.0;
    double chopperWet = 0.0;
    double chopperDepth = 0.0;
    dsp::PitchShiftFx shifter{};

    bool ownKernel = false;          // fx.convolver: a kernel built from its sample
    std::array<float, 4> readout{};  // monitor values
    dsp::Lfo pitchLfo{};             // fx.scuzz, fx.vibrato
    int16_t dspSlot = -1;            // pool, compressor, convolver, listen bus or stage slot
    int64_t createdAt = 0;           // the engine's sampleCounter when added
    uint8_t changedParam = 255;      // param being configured; 255 = whole block
    bool configured = false;         // set by the first configuration
    uint8_t useEnvelope = 0;         // the last gate took its envelope from the chain
};

} // namespace quillorn
