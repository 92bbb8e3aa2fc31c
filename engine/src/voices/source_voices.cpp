// Source voices: what each source type adds to its chain's buffer from its voices.
//
// Every voice runs an envelope, a level that follows its gain with a 5 ms
// smoothing, and a glide; per type an oscillator, a morphing table, two coloured
// noise streams, a sample reader, grains or a gated host input. Voices are visited
// 0 to 8 and, within a voice, frames in order; each adds float(v) to chainL with v
// computed in double precision. Silent voices 1 to 8 of tone, wavetable and noise
// stop at once; voice 0 keeps its phase or noise state moving while silent, so a
// block that starts again does not start from the same place every time.
//
// Sample positions are clamped to the sample before every read, NaN included, so
// no parameter or pitch can make a read leave the data.
#include "quillorn/engine.h"

#include "catalogue/param_index.h"
#include "render/param_limits.h"

#include <algorithm>
#include <cmath>

namespace quillorn {

namespace {

using gen::BlockType;

// 2^(-5/3), about -10 dB, on every voice source. One ulp below the correctly
// rounded value; the literal is the reference.
constexpr double kVoiceGain = 0.31498026247371824;
constexpr double kGainSnap = 1e-7;
constexpr double kMicRampSeconds = 0.005;

// Voice sources: stage 0 off, 1 attack, 2 decay, 3 sustain, 4 release.
enum Stage : uint8_t { kOff = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

// One envelope frame; the level that multiplies this frame (0 when off). Each
// segment lasts at least one frame.
double envelopeStep(Voice& v) {
    const double rate = v.envelopeRate;
    switch (v.envelopeStage) {
    case kAttack:
        v.envelopeLevel += 1.0 / std::max(v.envelope[0] * rate, 1.0);
        if (v.envelopeLevel >= 1.0) {
            v.envelopeLevel = 1.0;
            v.envelopeStage = kDecay;
        }
        break;
    case kDecay: {
        const double sustain = v.envelope[2];
        v.envelopeLevel -= (1.0 - sustain) / std::max(v.envelope[1] * rate, 1.0);
        if (v.envelopeLevel <= sustain) {
            v.envelopeLevel = sustain;
            v.envelopeStage = kSustain;
        }
        break;
    }
    case kRelease:
        v.envelopeLevel -= v.releaseLevel / std::max(v.envelope[3] * rate, 1.0);
        if (v.envelopeLevel <= 0.0) {
            v.envelopeLevel = 0.0;
            v.envelopeStage = kOff;
        }
        break;
    case kSustain: break;
    default: return 0.0;
    }
    return v.envelopeLevel;
}

// The applied level moves toward the voice's gain and snaps to it within 1e-7.
double levelStep(Voice& v, double k) {
    if (v.startGain != v.gain) {
        v.startGain += (v.gain - v.startGain) * k;
        if (std::fabs(v.gain - v.startGain) < kGainSnap) v.startGain = v.gain;
    }
    return v.startGain;
}

// True when the pitch moved this frame.
bool glideStep(Voice& v) {
    if (v.glideLeft <= 0) return false;
    --v.glideLeft;
    v.pitch = v.glideLeft == 0 ? v.glideTarget : v.pitch + v.glideStep;
    return true;
}

double slide(Voice& v, double x) {
    if (v.slideCoefficient < 1.0) {
        v.slideState += (x - v.slideState) * v.slideCoefficient;
        return v.slideState;
    }
    return x;
}

// Into [0, hi], NaN read as 0.
double clampPosition(double p, double hi) {
    if (!(p > 0.0)) return 0.0;
    return p < hi ? p : hi;
}

// The sample at position p of a sample with F > 0 frames, both channels mixed to
// mono; the neighbours' differences are taken in single precision.
double readMono(const SampleBuffer& s, double p) {
    const uint32_t last = s.frames - 1;
    const double q = clampPosition(p, static_cast<double>(last));
    const uint32_t j = dmath::truncToU32(q);
    const uint32_t j1 = std::min(j + 1, last);
    const double f = q - static_cast<double>(j);
    const double l = s.left[j] + static_cast<double>(s.left[j1] - s.left[j]) * f;
    const double r = s.right[j] + static_cast<double>(s.right[j1] - s.right[j]) * f;
    return (l + r) * 0.5;
}

bool hasSampleData(const Block& b) {
    return b.sample.left != nullptr && b.sample.right != nullptr && b.sample.frames > 0;
}

// The oscillator's phase advance without output, as Oscillator::next wraps it.
void advancePhase(dsp::Oscillator& osc) {
    const double size = osc.size;
    double p = osc.phase + osc.increment;
    if (!(p > 0.0 && p < size)) p = p - std::floor(p / size) * size;
    osc.phase = p;
}

// One step of a pink stream's filter (Paul Kellet's refined filter): its next
// state and its output. Kept out of line: inlined into the noise loop, em++
// (clang 14) with WebAssembly SIMD read the first stream's b[6] after storing its
// new value, so the WebAssembly build's pink noise gave other bits than the native.
struct PinkStep {
    std::array<double, 7> state;
    double out;
};

[[gnu::noinline]] PinkStep pinkStep(const std::array<double, 7>& b, double w) {
    PinkStep s;
    s.state[0] = 0.99886 * b[0] + 0.0555179 * w;
    s.state[1] = 0.99332 * b[1] + 0.0750759 * w;
    s.state[2] = 0.969 * b[2] + 0.153852 * w;
    s.state[3] = 0.8665 * b[3] + 0.3104856 * w;
    s.state[4] = 0.55 * b[4] + 0.5329522 * w;
    s.state[5] = -0.7616 * b[5] - 0.016898 * w;
    s.out = (s.state[0] + s.state[1] + s.state[2] + s.state[3] + s.state[4] + s.state[5] + b[6] + 0.5362 * w) * 0.11;
    s.state[6] = 0.115926 * w;
    return s;
}

double brown(double& b, double w) {
    b = (b + 0.02 * w) / 1.02;
    return b * 3.5;
}

// The voice's two noise streams coloured, from their white values.
std::array<double, 2> coloured(Voice& v, double wA, double wB) {
    switch (v.noiseColour) {
    case 0: return {wA, wB};
    case 1: {
        const PinkStep a = pinkStep(v.pinkA, wA);
        const PinkStep b = pinkStep(v.pinkB, wB);
        v.pinkA = a.state;
        v.pinkB = b.state;
        return {a.out, b.out};
    }
    default: return {brown(v.brownA, wA), brown(v.brownB, wB)};
    }
}

} // namespace

void Engine::renderSourceVoices(Block& block, int n) {
    const double k = smoothCoef;
    float* out = chainL.data();

    switch (block.type) {
    case BlockType::SourceTone:
        for (int vi = 0; vi < kVoicesPerBlock; ++vi) {
            Voice& v = block.voices[vi];
            dsp::Oscillator& osc = v.oscillator;
            for (int i = 0; i < n; ++i) {
                if (glideStep(v)) applyPitch(block, v);
                if (v.envelopeStage == kOff) {
                    if (v.glideLeft > 0) continue;
                    if (vi == 0)
                        for (int j = i; j < n; ++j) advancePhase(osc);
                    break;
                }
                double x;
                if (chainHasPitchMod && pitchMod[i] != 0.0 && osc.bank != nullptr) {
                    // Bend this one frame only: the tuned increment and tables come back.
                    const dsp::WavetableBank& bank = *osc.bank;
                    const double f = osc.frequency * dmath::exp2(pitchMod[i] / 1200.0);
                    const double increment = osc.increment;
                    const dsp::WavetableBank::Lookup lookup = osc.lookup;
                    osc.increment = bank.size * f / bank.sampleRate;
                    if (osc.waveform != dsp::Waveform::Sine) osc.lookup = bank.lookup(osc.waveform, f);
                    x = osc.next();
                    osc.increment = increment;
                    osc.lookup = lookup;
                } else {
                    x = osc.next();
                }
                x = slide(v, x);
                const double level = envelopeStep(v);
                const double g = levelStep(v, k);
                out[i] += static_cast<float>(x * level * kVoiceGain * g);
            }
        }
        break;

    case BlockType::SourceWavetable:
        for (int vi = 0; vi < kVoicesPerBlock; ++vi) {
            Voice& v = block.voices[vi];
            dsp::TableOscillator& osc = v.tableOscillator;
            for (int i = 0; i < n; ++i) {
                if (glideStep(v)) applyPitch(block, v);
                if (v.envelopeStage == kOff) {
                    if (v.glideLeft > 0) continue;
                    if (vi == 0) {
                        for (int j = i; j < n; ++j) {
                            const double ph = osc.phase + osc.increment;
                            osc.phase = ph - std::trunc(ph);
                            osc.position = (osc.targetPosition - osc.position) * osc.smoothing + osc.position;
                        }
                    }
                    break;
                }
                double x = chainHasPitchMod ? osc.next(pitchMod[i]) : osc.sample(osc.bands, osc.increment);
                x = slide(v, x);
                const double level = envelopeStep(v);
                const double g = levelStep(v, k);
                out[i] += static_cast<float>(x * level * kVoiceGain * g);
            }
        }
        break;

    case BlockType::SourceNoise:
        for (int vi = 0; vi < kVoicesPerBlock; ++vi) {
            Voice& v = block.voices[vi];
            for (int i = 0; i < n; ++i) {
                if (vi != 0 && v.envelopeStage == kOff) break;
                const double wA = v.noiseRng.nextDouble() * 2.0 - 1.0;
                const double wB = v.noiseRng.nextDouble() * 2.0 - 1.0;
                const auto [nA, nB] = coloured(v, wA, wB);
                const double m = (nA + nB) * 0.5;
                const double x = m * 0.82 + v.lastNoise * 0.18;
                v.lastNoise = m;
                const double level = envelopeStep(v);
                const double g = levelStep(v, k);
                out[i] += static_cast<float>(x * level * kVoiceGain * g);
            }
        }
        break;

    case BlockType::SourceSample:
    case BlockType::SourceSampleGen:
    case BlockType::SourceRecorder: {
        constexpr int kReverse = paramIndex(BlockType::SourceSample, "reverse");
        constexpr int kEnd = paramIndex(BlockType::SourceSample, "endPosition");
        constexpr int kLoop = paramIndex(BlockType::SourceSample, "loop");
        constexpr int kLoopStart = paramIndex(BlockType::SourceSample, "loopStart");
        constexpr int kLoopEnd = paramIndex(BlockType::SourceSample, "loopEnd");
        constexpr int kVolume = paramIndex(BlockType::SourceRecorder, "volume");
        static_assert(paramIndex(BlockType::SourceRecorder, "loopEnd") == kLoopEnd &&
                      paramIndex(BlockType::SourceSampleGen, "loopEnd") == kLoopEnd &&
                      paramIndex(BlockType::SourceRecorder, "reverse") == kReverse &&
                      paramIndex(BlockType::SourceSampleGen, "reverse") == kReverse);

        const bool data = hasSampleData(block);
        const double F = block.sample.frames;
        const double r = block.sample.sampleRate;
        const auto& p = block.params;
        // The region in sample frames: end, loop start and loop end.
        double E = p[kEnd] > 0.0 ? p[kEnd] * r : F;
        E = E < 1.0 ? 1.0 : std::min(E, std::max(F, 1.0));
        const double ls = p[kLoopStart] * r;
        const double LS = !(ls >= 0.0) ? 0.0 : std::min(E - 1.0, ls); // NaN from 0
        const double le = p[kLoopEnd] * r;
        double LE = !(le >= 0.0) ? 0.0 : std::min(F, le);
        if (!(LE > LS)) LE = E;
        const double loopLength = std::max(LE - LS, 1.0);
        const double gain = block.type == BlockType::SourceRecorder
                                ? dmath::exp2(std::min(p[kVolume], limits::kMaxBoostDb) / 6.0) * kVoiceGain
                                : kVoiceGain;
        const bool looping = p[kLoop] != 0.0;
        const bool reverse = p[kReverse] != 0.0;

        for (Voice& v : block.voices) {
            if (v.samplePlaying == 0 || !data) {
                for (int i = 0; i < n; ++i) envelopeStep(v); // a release still ends on time
                continue;
            }
            for (int i = 0; i < n; ++i) {
                glideStep(v);
                const double at = reverse ? (F - 1.0) - v.samplePosition : v.samplePosition;
                const double s = readMono(block.sample, at);
                const double level = envelopeStep(v);
                const double g = levelStep(v, k);
                out[i] += static_cast<float>(s * level * gain * g);
                v.samplePosition += v.pitch;
                if (looping) {
                    if (v.samplePosition >= LE) v.samplePosition = std::fmod(v.samplePosition - LS, loopLength) + LS;
                } else if (v.samplePosition >= E) {
                    v.samplePlaying = 0;
                    break;
                }
            }
        }
        break;
    }

    case BlockType::SourceMicrophone: {
        // The voices only open a 5 ms gate on the host input; their levels do not
        // shape it.
        constexpr int kGain = paramIndex(BlockType::SourceMicrophone, "gain");
        const double g = limits::held(block.params[kGain], -limits::kMaxInputGain, limits::kMaxInputGain) * kVoiceGain;
        const double step = 1.0 / (sampleRate * kMicRampSeconds);
        const float* inL = hostInL != nullptr ? hostInL + hostOffset : nullptr;
        const float* inR = hostInR != nullptr ? hostInR + hostOffset : nullptr;
        for (int i = 0; i < n; ++i) {
            bool sounding = false;
            for (Voice& v : block.voices) {
                sounding = sounding || v.envelopeStage != kOff;
                envelopeStep(v);
            }
            block.micRamp = sounding ? std::min(block.micRamp + step, 1.0) : std::max(block.micRamp - step, 0.0);
            if (block.micRamp <= 0.0 || (inL == nullptr && inR == nullptr)) continue;
            const double left = inL != nullptr ? inL[i] : 0.0;
            const double right = inR != nullptr ? inR[i] : left;
            const double mono = (left + right) * 0.5;
            out[i] += static_cast<float>(mono * g * block.micRamp);
        }
        break;
    }

    default: break;
    }
}

void Engine::renderGranular(Block& block, int n) {
    constexpr int kDensity = paramIndex(BlockType::SourceGranular, "density");
    constexpr int kRegion = paramIndex(BlockType::SourceGranular, "region");
    constexpr int kSpread = paramIndex(BlockType::SourceGranular, "spread");
    constexpr int kGrainLength = paramIndex(BlockType::SourceGranular, "grainlength");

    // The leading voice: the latest started of those sounding.
    int lead = -1;
    for (int vi = 0; vi < kVoicesPerBlock; ++vi) {
        const Voice& v = block.voices[vi];
        if (v.envelopeStage != kOff && (lead < 0 || v.onStamp > block.voices[lead].onStamp)) lead = vi;
    }
    if (lead < 0) {
        for (Grain& g : block.grains) g.active = 0;
        return;
    }
    for (int vi = 0; vi < kVoicesPerBlock; ++vi) {
        Voice& v = block.voices[vi];
        if (vi != lead && v.envelopeStage != kOff)
            for (int i = 0; i < n; ++i) envelopeStep(v);
    }
    Voice& leader = block.voices[lead];

    const auto& p = block.params;
    const double sr = sampleRate;
    const bool data = hasSampleData(block);
    const double F = block.sample.frames;
    const double r = block.sample.sampleRate;
    const double grain = std::isnan(p[kGrainLength]) ? 0.01 : std::clamp(p[kGrainLength], 0.01, 2.0);
    const int density = std::clamp(dmath::roundToI32(p[kDensity]), 1, 12);
    const double duration = data ? F / r : 0.0;
    const double ms = dmath::roundToI32((grain * 2.0 / density) * 1500.0);
    const int interval = std::max(1, dmath::roundToI32(ms / 1000.0 * sr));
    const int length = std::max(4, dmath::roundToI32(grain * sr));
    const int attack = std::max(1, dmath::roundToI32(0.4 * grain * sr));
    const int releaseAt = dmath::roundToI32(0.6 * grain * sr);
    const int releaseLength = std::max(1, length - releaseAt);
    const bool spawning = leader.on != 0 && data && duration > grain;
    const double k = smoothCoef;
    float* out = chainL.data();

    for (int i = 0; i < n; ++i) {
        if (spawning) {
            if (block.grainCountdown > 1) {
                --block.grainCountdown;
            } else {
                block.grainCountdown = interval;
                const double centre = leader.grainPosition >= 0.0 ? duration * leader.grainPosition : p[kRegion];
                const double spread = std::max(p[kSpread], 0.0);
                const double u = block.rng.nextFloat();
                const double start = clampPosition(u * spread + (centre - 0.5 * spread), duration - grain);
                Grain& g = block.grains[static_cast<std::size_t>(block.nextGrain) % kGrainsPerBlock];
                g.active = 1;
                g.position = start * r;
                g.increment = leader.glideLeft > 0 ? leader.glideTarget : leader.pitch;
                g.age = 0;
                g.length = length;
                block.nextGrain = (block.nextGrain + 1) % density;
            }
        }
        for (Voice& v : block.voices) glideStep(v);

        double sum = 0.0;
        if (data) {
            for (Grain& g : block.grains) {
                if (g.active == 0) continue;
                double w;
                if (g.age < attack) w = static_cast<double>(g.age) / attack;
                else if (g.age < releaseAt) w = 1.0;
                else w = std::max(0.0, 1.0 - static_cast<double>(g.age - releaseAt) / releaseLength);
                sum += readMono(block.sample, std::min(g.position, F - 1.0)) * w;
                g.position += g.increment;
                ++g.age;
                if (g.age >= g.length || g.position >= F - 1.0) g.active = 0;
            }
        }
        const double level = envelopeStep(leader);
        const double g = levelStep(leader, k);
        out[i] += static_cast<float>(sum * level * kVoiceGain * g);
    }
}

} // namespace quillorn
