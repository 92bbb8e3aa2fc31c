// Per-block DSP configuration: the one place that turns a block's parameters into
// the settings of its units; and the envelope a voice takes from its chain.
//
// A block is configured fresh on its first configuration and by every command of
// the tick in which it was added (all commands of a loaded patch). A fresh
// configuration also sets what must start from a known state: envelope settings,
// LFO phase offsets, the chomp's schedule, the chopper's mix, the reset flags of
// the phaser, pitch shifter and stereo delay. Later ones change only what the
// parameters drive and keep the running state (phases, lines, filter states).
#include "quillorn/engine.h"

#include "catalogue/param_index.h"
#include "render/param_limits.h"

#include <algorithm>

namespace quillorn {

namespace {

using dsp::Biquad;
using gen::BlockType;

constexpr uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ull;
constexpr uint64_t kChompStream = 50187;
constexpr double kMaxDelaySeconds = 1.0; // a synced stereo delay, s
constexpr double kMaxFreeDelaySeconds = 0.5;
constexpr double kBandLowHz = 250.0;     // sound-laser listen bands
constexpr double kBandHighHz = 2500.0;

// trunc toward zero, then into [lo, hi] (NaN gives 0 before the clamp).
int truncClamped(double v, int lo, int hi) { return std::clamp(dmath::truncToI32(v), lo, hi); }

using limits::held;

dsp::Waveform waveformOf(double v) { return static_cast<dsp::Waveform>(truncClamped(v, 0, 3)); }

int slotOfBlock(const Engine& e, const Block& b) { return static_cast<int>(&b - e.blocks.data()); }

// ---- Sources with voices ------------------------------------------------------

void configureVoices(Engine& e, Block& b, bool fresh) {
    constexpr int kNoiseColour = paramIndex(BlockType::SourceNoise, "waveform");
    constexpr int kTable = paramIndex(BlockType::SourceWavetable, "table");
    constexpr int kPosition = paramIndex(BlockType::SourceWavetable, "position");
    constexpr int kToneWaveform = paramIndex(BlockType::SourceTone, "waveform");

    const int slot = slotOfBlock(e, b);
    const Adsr defaults{};
    // All nine voices, whatever the polyphony: a later change of it finds every
    // voice ready.
    for (int v = 0; v < kVoicesPerBlock; ++v) {
        Voice& voice = b.voices[v];
        if (fresh) {
            voice.envelope = {defaults.attack, defaults.decay, defaults.sustain, defaults.release};
            voice.envelopeRate = e.sampleRate;
        }
        bool repitch = true;
        switch (b.type) {
        case BlockType::SourceNoise:
            voice.noiseColour = truncClamped(b.params[kNoiseColour], 0, 2);
            repitch = false;
            break;
        case BlockType::SourceWavetable: {
            dsp::TableOscillator& osc = voice.tableOscillator;
            osc.table = std::clamp(dmath::roundToI32(b.params[kTable]), 0, dsp::TableBank::kTables - 1);
            osc.smoothing = e.smoothCoef;
            osc.targetPosition = held(b.params[kPosition], 0.0, 1.0);
            if (fresh) osc.position = osc.targetPosition; // the morph starts where it is set
            repitch = b.changedParam != kPosition;         // a morph alone leaves the pitch
            break;
        }
        case BlockType::SourceTone: voice.oscillator.waveform = waveformOf(b.params[kToneWaveform]); break;
        default: break;
        }
        if (repitch) e.setPitch(slot, v, 0.0);
    }
}

// ---- Effects ------------------------------------------------------------------

void configureCompressor(Engine& e, Block& b) {
    if (b.dspSlot < 0 || static_cast<std::size_t>(b.dspSlot) >= e.compressors.size()) return;
    const auto& p = b.params;
    // threshold, ratio, knee, attack, release by catalogue index; makeup is applied
    // where the chain renders.
    e.compressors[b.dspSlot].setParams(std::clamp(p[0], -100.0, 0.0), std::clamp(p[2], 0.0, 40.0),
                                       std::clamp(p[1], 1.0, 20.0), std::clamp(p[3], 0.0, 1.0),
                                       std::clamp(p[4], 0.01, 1.0));
}

void configureFilter(Block& b, double sr) {
    constexpr int kFrequency = paramIndex(BlockType::FxFilter, "frequency");
    constexpr int kGain = paramIndex(BlockType::FxFilter, "gain");
    constexpr int kType = paramIndex(BlockType::FxFilter, "type");
    constexpr int kQ = paramIndex(BlockType::FxFilter, "Q");
    const double f = b.params[kFrequency];
    const double g = held(b.params[kGain], limits::kMaxCutDb, limits::kMaxBoostDb);
    b.filterGain = 1.0f;
    switch (truncClamped(b.params[kType], 0, 3)) {
    case 0: b.filter.set(0, Biquad::Peaking, f, b.params[kQ], g, sr); break;
    // Low- and high-pass take the gain slider as their resonance in dB.
    case 1: b.filter.set(0, Biquad::Lowpass, f, g, 0.0, sr); break;
    case 2: b.filter.set(0, Biquad::Highpass, f, g, 0.0, sr); break;
    default:
        // A band-pass ignores the gain in its coefficients, so it is applied after.
        b.filter.set(0, Biquad::Bandpass, f, b.params[kQ], g, sr);
        b.filterGain = static_cast<float>(dmath::exp10(g / 20.0));
        break;
    }
}

void configureEq(Block& b, double sr) {
    const auto& p = b.params;
    auto gain = [&p](int i) { return held(p[i], limits::kMaxCutDb, limits::kMaxBoostDb); };
    b.eq.set(0, Biquad::Lowshelf, p[0], p[1], gain(2), sr);
    b.eq.set(1, Biquad::Peaking, p[3], p[4], gain(5), sr);
    b.eq.set(2, Biquad::Peaking, p[6], p[7], gain(8), sr);
    b.eq.set(3, Biquad::Highshelf, p[9], p[10], gain(11), sr);
}

void configureChomp(const Engine& e, Block& b, bool fresh) {
    constexpr int kRate = paramIndex(BlockType::FxChomp, "rate"); // ms between jumps
    constexpr int kQ = paramIndex(BlockType::FxChomp, "Q");
    constexpr int kGain = paramIndex(BlockType::FxChomp, "gain");
    const double sr = e.sampleRate;
    const double rate = b.params[kRate];
    dsp::ChompFx& c = b.chomp;
    c.sampleRate = sr;
    c.q = std::min(b.params[kQ], limits::kMaxChompQ); // a Q at or below 0 already reads as 0
    c.gain = held(b.params[kGain], limits::kMaxCutDb, limits::kMaxBoostDb);
    c.interval = dmath::truncToI32(std::max(4.0, rate) * sr / 1000.0);
    if (fresh) {
        c.rng.seed(e.seed * kGoldenGamma + b.id, kChompStream);
        // The catalogue stores the slider as 101 - value: the first centre is the
        // slider position in Hz.
        c.centre = dmath::roundToI32(101.0 - rate);
        c.counter = 0;
        c.nextJump = dmath::truncToI32(std::max(1.0, rate) * sr / 1000.0);
    }
    c.left.set(Biquad::Peaking, c.centre, c.q, c.gain, sr);
    c.right.b0 = c.left.b0;
    c.right.b1 = c.left.b1;
    c.right.b2 = c.left.b2;
    c.right.a1 = c.left.a1;
    c.right.a2 = c.left.a2;
}

void configureChopper(Block& b, double sr, bool fresh) {
    constexpr int kRate = paramIndex(BlockType::FxChopper, "rate");
    constexpr int kDepth = paramIndex(BlockType::FxChopper, "depth");
    constexpr int kSpread = paramIndex(BlockType::FxChopper, "spread");
    constexpr int kWaveform = paramIndex(BlockType::FxChopper, "waveform");
    constexpr int kMix = paramIndex(BlockType::FxChopper, "mix");
    b.chopperDepth = b.params[kDepth];
    if (fresh) {
        const dsp::MixGains g = dsp::equalPowerMix(b.params[kMix]);
        b.chopperWet = g.wet;
        b.chopperDry = g.dry;
    }
    const dsp::Waveform w = waveformOf(b.params[kWaveform]);
    const double s = b.params[kSpread] * 0.5; // degrees either side
    const double offsets[2] = {(90.0 - s) / 360.0, (90.0 + s) / 360.0};
    for (int ch = 0; ch < 2; ++ch) {
        dsp::Lfo& lfo = b.chopperLfo[ch];
        lfo.frequency = b.params[kRate];
        lfo.phaseOffset = offsets[ch];
        lfo.min = -1.0;
        lfo.max = 1.0;
        lfo.sampleRate = sr;
        lfo.waveform = w;
    }
}

void configureChorus(Block& b, double sr, bool fresh) {
    constexpr int kRate = paramIndex(BlockType::FxChorus, "rate");
    constexpr int kDelayTime = paramIndex(BlockType::FxChorus, "delayTime"); // ms
    constexpr int kDepth = paramIndex(BlockType::FxChorus, "depth");
    constexpr int kFeedback = paramIndex(BlockType::FxChorus, "feedback");
    // Fully wet: the lines carry the dry signal through.
    b.chorus.configure(b.params[kRate], b.params[kDelayTime], b.params[kDepth], b.params[kFeedback], sr, fresh);
}

void configureReverb(Block& b, double sr, bool fresh) {
    constexpr int kDampening = paramIndex(BlockType::FxReverb, "dampening");
    constexpr int kRoomSize = paramIndex(BlockType::FxReverb, "roomSize");
    constexpr int kMix = paramIndex(BlockType::FxReverb, "mix");
    b.reverb.configure(b.params[kMix], sr);
    if (fresh) {
        b.reverb.roomSize = b.params[kRoomSize];
        b.reverb.setDampening(b.params[kDampening]);
    } else if (b.changedParam == kDampening) {
        b.reverb.setDampening(b.params[kDampening]);
    } else if (b.changedParam == kRoomSize) {
        b.reverb.roomSize = b.params[kRoomSize];
    }
}

void configureStereoDelay(const Engine& e, Block& b, bool fresh) {
    constexpr int kDelayTime = paramIndex(BlockType::FxStereoDelay, "delayTime");
    constexpr int kFeedback = paramIndex(BlockType::FxStereoDelay, "feedback");
    constexpr int kMix = paramIndex(BlockType::FxStereoDelay, "mix");
    constexpr int kSync = paramIndex(BlockType::FxStereoDelay, "sync");
    constexpr int kDelayBeats = paramIndex(BlockType::FxStereoDelay, "delayBeats");
    double delay;
    if (b.params[kSync] != 0.0) {
        delay = b.params[kDelayBeats] * 60.0 / e.bpm;
        if (delay > kMaxDelaySeconds) delay = kMaxDelaySeconds;
    } else {
        delay = std::clamp(b.params[kDelayTime], 0.0, kMaxFreeDelaySeconds);
    }
    b.delay.configure(delay, b.params[kFeedback], b.params[kMix], e.sampleRate, fresh);
}

// fx.scuzz and fx.vibrato: a pitch LFO in cents; its phase runs on.
void configurePitchLfo(Block& b, double rate, double depth, double waveform, double sr) {
    dsp::Lfo& lfo = b.pitchLfo;
    lfo.frequency = rate;
    lfo.phaseOffset = 0.0;
    lfo.min = -depth;
    lfo.max = depth;
    lfo.sampleRate = sr;
    lfo.waveform = waveformOf(waveform);
}

// The two listen-band sections, kept in the first two left stages of `eq` (a
// sound laser never runs its eq). Band 0 listens unfiltered.
void configureSoundLaser(Block& b, double sr) {
    constexpr int kBand = paramIndex(BlockType::PowerSoundLaser, "band");
    Biquad& first = b.eq.left[0];
    Biquad& second = b.eq.left[1];
    switch (std::clamp(dmath::roundToI32(b.params[kBand]), 0, 3)) {
    case 1:
        first.set(Biquad::Lowpass, kBandLowHz, 0.0, 0.0, sr);
        second.set(Biquad::Lowpass, kBandLowHz, 0.0, 0.0, sr);
        break;
    case 2:
        first.set(Biquad::Highpass, kBandLowHz, 0.0, 0.0, sr);
        second.set(Biquad::Lowpass, kBandHighHz, 0.0, 0.0, sr);
        break;
    case 3:
        first.set(Biquad::Highpass, kBandHighHz, 0.0, 0.0, sr);
        second.set(Biquad::Highpass, kBandHighHz, 0.0, 0.0, sr);
        break;
    default: break;
    }
}

} // namespace

void Engine::configureDsp(Block& block) {
    const bool fresh = !block.configured || sampleCounter == block.createdAt;
    block.configured = true;
    const double sr = sampleRate;
    const auto& p = block.params;

    switch (block.type) {
    case BlockType::SourceGranular:
    case BlockType::SourceNoise:
    case BlockType::SourceRecorder:
    case BlockType::SourceSample:
    case BlockType::SourceSampleGen:
    case BlockType::SourceTone:
    case BlockType::SourceWavetable: configureVoices(*this, block, fresh); break;

    // Parameters by catalogue index, in the order of each unit's setter.
    case BlockType::FxAutoWah: block.wah.configure(p[0], p[1], p[2], p[3], p[4], sr); break;
    case BlockType::FxBitCrusher: block.crusher.set(p[0], p[1]); break;
    case BlockType::FxChomp: configureChomp(*this, block, fresh); break;
    case BlockType::FxChopper: configureChopper(block, sr, fresh); break;
    case BlockType::FxChorus: configureChorus(block, sr, fresh); break;
    case BlockType::FxCompressor: configureCompressor(*this, block); break;
    case BlockType::FxDistortion: {
        const dsp::MixGains g = dsp::equalPowerMix(p[1]);
        block.distortion.k = p[0] * 100.0;
        block.distortion.wet = g.wet;
        block.distortion.dry = g.dry;
        break;
    }
    case BlockType::FxEq: configureEq(block, sr); break;
    case BlockType::FxFilter: configureFilter(block, sr); break;
    case BlockType::FxPhaser:
        block.phaser.configure(p[0], limits::atLeast(p[1], -limits::kMaxPhaserOctavesDown), p[2], p[3], sr, fresh);
        break;
    case BlockType::FxPitchShifter: block.shifter.configure(p[1], p[0], sr, fresh); break; // windowSize unread
    case BlockType::FxReverb: configureReverb(block, sr, fresh); break;
    case BlockType::FxScuzz: configurePitchLfo(block, p[1], p[0], p[2], sr); break;
    case BlockType::FxStereoDelay: configureStereoDelay(*this, block, fresh); break;
    case BlockType::FxVibrato: configurePitchLfo(block, p[0], p[1], p[2], sr); break;
    case BlockType::FxVolume: block.volumeGain = dmath::exp2(p[0] / 6.0); break; // +6 dB doubles
    case BlockType::PowerSoundLaser: configureSoundLaser(block, sr); break;
    default: break; // nothing to set up: the block acts on notes, power or the tick
    }
}

Adsr Engine::envelopeFor(int slot) const {
    Adsr env{};
    if (slot < 0 || slot >= kMaxBlocks) return env;
    const int c = chains.chainOf[slot];
    if (c < 0 || c >= chains.chainCount) return env;
    const int start = chains.chainStart[c];
    // The last envelope block along the chain wins.
    for (int i = start; i < start + chains.chainLength[c]; ++i) {
        const Block& b = blocks[chains.order[i]];
        if (!b.inUse || b.type != gen::BlockType::FxEnvelope) continue;
        env = {b.params[0], b.params[1], held(b.params[2], -limits::kMaxSustain, limits::kMaxSustain), b.params[3]};
    }
    return env;
}

} // namespace quillorn
