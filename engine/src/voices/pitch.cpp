// The pitch of a voice from its note, the block's tuning and the controllers, with
// glide; and pushing it into the voice's oscillator.
#include "quillorn/engine.h"

#include "voices/note_rules.h"

namespace quillorn {

using namespace notes;

namespace {

constexpr double kPowerVoiceHz = 261.6; // the power voice of a tone or wavetable: middle C
constexpr double kMaxGlideSeconds = 60.0;

} // namespace

void Engine::setPitch(int slot, int voice, double glideSeconds) {
    Block& b = blocks[slot];
    Voice& v = b.voices[voice];
    const bool power = v.note < 0;
    double target = 0.0;
    switch (b.type) {
    case BlockType::SourceTone:
    case BlockType::SourceWavetable: {
        const bool tone = b.type == BlockType::SourceTone;
        const double semis = b.params[tone ? kToneTranspose : kTableTranspose] + b.params[tone ? kToneFine : kTableFine];
        target = power ? kPowerVoiceHz * dmath::exp2(semis / 12.0)
                       : 440.0 * dmath::exp2((semis + controllerMods(slot) + v.note + v.bend - 69.0) / 12.0);
        if (v.offset != 0.0) target *= dmath::exp2(v.offset / 12.0);
        break;
    }
    case BlockType::SourceGranular:
    case BlockType::SourceRecorder:
    case BlockType::SourceSample:
    case BlockType::SourceSampleGen: {
        // Sample frames per engine frame: the semitones, and the sample's own rate
        // (the engine's while no sample is attached).
        const double semis = b.params[kPlaybackRate] + b.params[kDetune];
        const double d = power ? 0.0 : controllerMods(slot) + v.note + v.bend - 60.0;
        const double rate = b.sample.sampleRate > 0.0 ? b.sample.sampleRate : sampleRate;
        target = dmath::exp2((semis + d + v.offset) / 12.0) * (rate / sampleRate);
        break;
    }
    default: return;
    }

    const long frames = roundWithin(glideSeconds * sampleRate, 0.0, kMaxGlideSeconds * sampleRate, 0.0);
    if (frames < 1 || !(v.pitch > 0.0)) { // at once, and always for a voice's first pitch
        v.pitch = target;
        v.glideLeft = 0;
        applyPitch(b, v);
        return;
    }
    v.glideTarget = target;
    v.glideLeft = static_cast<int32_t>(frames);
    v.glideStep = (target - v.pitch) / static_cast<double>(frames);
}

void Engine::applyPitch(Block& block, Voice& voice) {
    if (block.type == BlockType::SourceWavetable) {
        voice.tableOscillator.setFrequency(voice.pitch, tables.get(), sampleRate);
        return;
    }
    if (block.type != BlockType::SourceTone || !wavetables) return;
    // The band-limited table pair for the frequency; a sine reads its own table.
    dsp::Oscillator& osc = voice.oscillator;
    const dsp::WavetableBank& bank = *wavetables;
    osc.bank = &bank;
    osc.frequency = voice.pitch;
    osc.size = bank.size;
    osc.increment = bank.size * voice.pitch / bank.sampleRate;
    if (osc.waveform != dsp::Waveform::Sine) osc.lookup = bank.lookup(osc.waveform, voice.pitch);
}

} // namespace quillorn
