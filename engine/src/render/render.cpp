// One chunk of audio: stage engines, then every chain of the current routing into
// the master bus (or the direct bus for host input), the listen buses, and the
// master stage.
//
// A chain's sources write a mono signal into chainL; it is copied to the right
// side, the stage and host signals are added, and the chain's effects run over the
// pair in chain order. Chains that carry host input bypass the master stage: their
// own sources are scaled by the master gain inside the chain and the host input
// leaves at its block gain, so host audio passes the master stage at unity.
//
// The host input is read while the chains render and the output is written only at
// the end, so a caller may pass the same memory as input and output.
#include "quillorn/engine.h"

#include "catalogue/param_index.h"
#include "render/param_limits.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace quillorn {

namespace {

using gen::BlockType;

constexpr double kListenFloor = 1e-30;
constexpr double kNoLevelDb = -100.0;
constexpr double kPeakFloor = 1e-5;
constexpr double kReadoutFallDbPerSecond = 20.0;
constexpr double kMaxStageGain = 4.0;
constexpr double kMaxMakeupDb = 24.0;

bool bendsPitch(BlockType t) { return t == BlockType::FxScuzz || t == BlockType::FxVibrato; }

float* stageLeft(std::vector<float>& buffers, int stage) {
    return buffers.data() + static_cast<std::size_t>(stage) * 2 * Engine::kChunkFrames;
}

// Decibels of a gain, as the compressor meters them.
double toDb(double g) { return (dmath::log2(g) * dmath::kLog10Of2) * 20.0; }

} // namespace

void Engine::render(float* outL, float* outR, int n) {
    std::fill_n(mixL.begin(), n, 0.0f);
    std::fill_n(mixR.begin(), n, 0.0f);

    // Stage engines hear the same host input and run their own ticks in here.
    if (!isStage) {
        const float* inL = hostInL != nullptr ? hostInL + hostOffset : nullptr;
        const float* inR = hostInR != nullptr ? hostInR + hostOffset : nullptr;
        for (int i = 0; i < kMaxStages; ++i) {
            Engine* s = stages[i];
            if (s == nullptr) continue;
            float* left = stageLeft(stageBuffers, i);
            s->process(inL, inR, left, left + kChunkFrames, static_cast<unsigned>(n));
            s->clearEvents(); // the events of stages are not kept
        }
    }

    // Which chains each listen bus hears: those holding a block linked to its owner.
    std::array<std::bitset<kMaxBlocks>, kListenBuses> hears;
    bool listening = false;
    for (int b = 0; b < kListenBuses; ++b) {
        const int owner = listenOwners[b];
        if (owner < 0) continue;
        listening = true;
        std::fill_n(listenBuffers.begin() + static_cast<std::ptrdiff_t>(b) * kChunkFrames, n, 0.0f);
        for (int a = 0; a < activeCount; ++a) {
            const int slot = active[a];
            const int c = routing.chainOf[slot];
            if (c >= 0 && graph.linked(owner, slot)) hears[b].set(static_cast<std::size_t>(c));
        }
    }

    bool directUsed = false;
    for (int c = 0; c < routing.chainCount; ++c) {
        renderChain(c, n);

        if (listening) {
            for (int b = 0; b < kListenBuses; ++b) {
                if (listenOwners[b] < 0 || !hears[b].test(static_cast<std::size_t>(c))) continue;
                float* bus = listenBuffers.data() + static_cast<std::ptrdiff_t>(b) * kChunkFrames;
                for (int i = 0; i < n; ++i) bus[i] += (chainL[i] + chainR[i]) * 0.5f;
            }
        }

        float* targetL = mixL.data();
        float* targetR = mixR.data();
        if (chainHasHost) {
            if (!directUsed) {
                std::fill_n(directL.begin(), n, 0.0f);
                std::fill_n(directR.begin(), n, 0.0f);
                directUsed = true;
            }
            targetL = directL.data();
            targetR = directR.data();
        }
        if (fadeState != 0 && fadeChains.test(static_cast<std::size_t>(c))) {
            const double length = fadeLength;
            for (int i = 0; i < n; ++i) {
                double g = (fadePos + i) / length;
                if (fadeState == 1) g = 1.0 - g;
                targetL[i] += static_cast<float>(chainL[i] * g);
                targetR[i] += static_cast<float>(chainR[i] * g);
            }
        } else {
            for (int i = 0; i < n; ++i) {
                targetL[i] += chainL[i];
                targetR[i] += chainR[i];
            }
        }
    }

    if (listening) listen(n);

    // Pitch LFOs outside the routing run on, so a later link does not restart them.
    for (int a = 0; a < activeCount; ++a) {
        const int slot = active[a];
        Block& b = blocks[slot];
        if (!bendsPitch(b.type) || routing.chainOf[slot] >= 0) continue;
        dsp::Lfo& lfo = b.pitchLfo;
        for (int i = 0; i < n; ++i) {
            const double p = lfo.frequency / lfo.sampleRate + lfo.phase;
            lfo.phase = p - std::floor(p);
        }
    }

    const double gain = masterGain;
    for (int i = 0; i < n; ++i) {
        float L = mixL[i];
        float R = mixR[i];
        if (compressorOn) master.process(L, R);
        outL[i] = static_cast<float>(L * gain);
        outR[i] = static_cast<float>(R * gain);
    }
    if (directUsed) {
        for (int i = 0; i < n; ++i) {
            outL[i] += directL[i];
            outR[i] += directR[i];
        }
    }

    if (fadeState != 0) {
        fadePos += n;
        if (fadePos >= fadeLength) {
            if (fadeState == 1) {
                switchRouting();
            } else {
                fadeState = 0;
                fadePos = 0;
                fadeChains.reset();
            }
        }
    }
}

void Engine::renderChain(int chain, int n) {
    const int start = routing.chainStart[chain];
    const int end = start + routing.chainLength[chain];

    std::fill_n(chainL.begin(), n, 0.0f);
    chainHasHost = false;
    chainHasStage = false;

    // Pitch modulation in cents: the sum of the chain's scuzz and vibrato LFOs.
    chainHasPitchMod = false;
    for (int k = start; k < end; ++k) {
        Block& b = blocks[routing.order[k]];
        if (!b.inUse || !bendsPitch(b.type)) continue;
        if (!chainHasPitchMod) {
            std::fill_n(pitchMod.begin(), n, 0.0);
            chainHasPitchMod = true;
        }
        for (int i = 0; i < n; ++i) pitchMod[i] += b.pitchLfo.next(*wavetables);
    }

    // Sources, each adding its mono signal.
    for (int k = start; k < end; ++k) {
        Block& b = blocks[routing.order[k]];
        if (!b.inUse) continue;
        switch (b.type) {
        case BlockType::SourceTone:
        case BlockType::SourceWavetable:
        case BlockType::SourceNoise:
        case BlockType::SourceSample:
        case BlockType::SourceSampleGen:
        case BlockType::SourceRecorder: renderSourceVoices(b, n); break;
        case BlockType::SourceGranular: renderGranular(b, n); break;
        case BlockType::SourceAudioIn: addHostInput(b, n); break;
        case BlockType::SourceMicrophone:
            if (hostInputMode) addHostInput(b, n);
            else renderSourceVoices(b, n);
            break;
        case BlockType::SourceStage: {
            if (b.dspSlot < 0 || b.dspSlot >= kMaxStages || stages[b.dspSlot] == nullptr || isStage) break;
            if (!chainHasStage) {
                chainHasStage = true;
                std::fill_n(stageL.begin(), n, 0.0f);
                std::fill_n(stageR.begin(), n, 0.0f);
            }
            const auto g = static_cast<float>(std::clamp(b.params[0], 0.0, kMaxStageGain)); // gain
            const float* left = stageLeft(stageBuffers, b.dspSlot);
            const float* right = left + kChunkFrames;
            for (int i = 0; i < n; ++i) {
                stageL[i] += left[i] * g;
                stageR[i] += right[i] * g;
            }
            break;
        }
        default: break;
        }
    }

    std::copy_n(chainL.begin(), n, chainR.begin()); // the sources are mono up to here
    if (chainHasStage) {
        for (int i = 0; i < n; ++i) {
            chainL[i] += stageL[i];
            chainR[i] += stageR[i];
        }
    }
    if (chainHasHost) {
        const auto g = static_cast<float>(masterGain);
        for (int i = 0; i < n; ++i) {
            chainL[i] = chainL[i] * g + hostL[i];
            chainR[i] = chainR[i] * g + hostR[i];
        }
    }

    // Effects, in place, in chain order.
    float* L = chainL.data();
    float* R = chainR.data();
    for (int k = start; k < end; ++k) {
        const int slot = routing.order[k];
        Block& b = blocks[slot];
        if (!b.inUse) continue;
        switch (b.type) {
        case BlockType::FxAutoWah: b.wah.process(L, R, n); break;
        case BlockType::FxBitCrusher: b.crusher.process(L, R, n); break;
        case BlockType::FxChomp: b.chomp.process(L, R, n); break;
        case BlockType::FxChopper: {
            const double depth = limits::held(b.chopperDepth, -limits::kMaxChopperDepth, limits::kMaxChopperDepth);
            const double dry = b.chopperDry, wet = b.chopperWet;
            for (int i = 0; i < n; ++i) {
                const double vL = b.chopperLfo[0].next(*wavetables);
                const double vR = b.chopperLfo[1].next(*wavetables);
                const double gL = 1.0 - (vL * depth + 1.0) * 0.5;
                const double gR = 1.0 - (vR * depth + 1.0) * 0.5;
                L[i] = static_cast<float>(L[i] * dry + L[i] * wet * gL);
                R[i] = static_cast<float>(R[i] * dry + R[i] * wet * gR);
            }
            break;
        }
        case BlockType::FxChorus: b.chorus.process(L, R, n, *wavetables); break;
        case BlockType::FxCompressor: {
            if (b.dspSlot < 0 || static_cast<std::size_t>(b.dspSlot) >= compressors.size()) break;
            dsp::MasterCompressor& comp = compressors[b.dspSlot];
            constexpr int kMakeup = paramIndex(BlockType::FxCompressor, "makeup");
            const double m = std::clamp(b.params[kMakeup], -kMaxMakeupDb, kMaxMakeupDb);
            const double makeup = dmath::exp2((m / 20.0) * dmath::kLog2Of10);
            double peak = 0.0;
            for (int i = 0; i < n; ++i) {
                peak = std::max({peak, static_cast<double>(std::fabs(L[i])), static_cast<double>(std::fabs(R[i]))});
                comp.process(L[i], R[i]);
                L[i] = static_cast<float>(L[i] * makeup);
                R[i] = static_cast<float>(R[i] * makeup);
            }
            const double levelDb = peak > kPeakFloor ? toDb(peak) : kNoLevelDb;
            // The level meter falls by at most 20 dB a second.
            const double fallen = b.readout[0] - kReadoutFallDbPerSecond * n / sampleRate;
            b.readout[0] = static_cast<float>(std::max(fallen, levelDb));
            b.readout[1] = static_cast<float>(comp.reductionDb());
            break;
        }
        case BlockType::FxConvolver: {
            if (b.dspSlot < 0 || static_cast<std::size_t>(b.dspSlot) >= convolvers.size()) break;
            const dsp::MixGains g = dsp::equalPowerMix(b.params[0]); // mix
            const dsp::ConvolutionKernel& kernel = b.ownKernel ? kernels[b.dspSlot] : *defaultKernel;
            convolvers[b.dspSlot].process(kernel, L, R, n, g.dry, g.wet);
            break;
        }
        case BlockType::FxDistortion: b.distortion.process(L, R, n); break;
        case BlockType::FxEq: b.eq.process(L, R, n); break;
        case BlockType::FxFilter:
            b.filter.process(L, R, n);
            if (b.filterGain != 1.0f) {
                for (int i = 0; i < n; ++i) {
                    L[i] *= b.filterGain;
                    R[i] *= b.filterGain;
                }
            }
            break;
        case BlockType::FxPhaser: b.phaser.process(L, R, n, *wavetables); break;
        case BlockType::FxPitchShifter: b.shifter.process(L, R, n, *wavetables); break;
        case BlockType::FxReverb: b.reverb.process(L, R, n); break;
        case BlockType::FxStereoDelay: b.delay.process(L, R, n); break;
        case BlockType::FxVolume: {
            const double gain = limits::held(b.volumeGain, 0.0, limits::kMaxVolumeGain);
            for (int i = 0; i < n; ++i) {
                L[i] = static_cast<float>(L[i] * gain);
                R[i] = static_cast<float>(R[i] * gain);
            }
            break;
        }
        default: break; // sources, and effects that act on notes or pitch
        }
    }
}

void Engine::addHostInput(const Block& block, int n) {
    if (!chainHasHost) {
        chainHasHost = true;
        std::fill_n(hostL.begin(), n, 0.0f);
        std::fill_n(hostR.begin(), n, 0.0f);
    }
    const auto g = static_cast<float>(limits::held(block.params[0], -limits::kMaxInputGain, limits::kMaxInputGain)); // gain
    if (hostInL != nullptr) {
        const float* inL = hostInL + hostOffset;
        const float* inR = hostInR != nullptr ? hostInR + hostOffset : inL; // mono feeds both sides
        for (int i = 0; i < n; ++i) {
            hostL[i] += inL[i] * g;
            hostR[i] += inR[i] * g;
        }
    } else if (hostInR != nullptr) {
        const float* inR = hostInR + hostOffset;
        for (int i = 0; i < n; ++i) hostR[i] += inR[i] * g;
    }
}

void Engine::listen(int n) {
    for (int b = 0; b < kListenBuses; ++b) {
        const int owner = listenOwners[b];
        if (owner < 0) continue;
        Block& laser = blocks[owner];
        constexpr int kBand = paramIndex(BlockType::PowerSoundLaser, "band");
        const bool filtered = dmath::roundToI32(laser.params[kBand]) != 0;
        dsp::Biquad first = laser.eq.left[0];
        dsp::Biquad second = laser.eq.left[1];
        const float* bus = listenBuffers.data() + static_cast<std::ptrdiff_t>(b) * kChunkFrames;
        double v = laser.level;
        for (int i = 0; i < n; ++i) {
            float x = bus[i];
            if (filtered) {
                x = static_cast<float>(first.step(x));
                x = static_cast<float>(second.step(x));
            }
            v = std::max(v * listenCoef, static_cast<double>(std::fabs(x)));
        }
        laser.eq.left[0] = first;
        laser.eq.left[1] = second;
        laser.level = v < kListenFloor ? 0.0 : v;
    }
}

} // namespace quillorn
