// Chorus and phaser sweep their two sides with one sine LFO each, half a cycle
// apart, so the sweep moves across the stereo field.
#pragma once

#include "quillorn/dsp.h"

namespace quillorn::dsp {

// The pair's waveform, phases and rate as they start.
inline void startStereoLfos(Lfo& left, Lfo& right, double sampleRate) {
    left.waveform = Waveform::Sine;
    right.waveform = Waveform::Sine;
    left.phaseOffset = 0.0;
    right.phaseOffset = 0.5;
    left.sampleRate = sampleRate;
    right.sampleRate = sampleRate;
}

} // namespace quillorn::dsp
