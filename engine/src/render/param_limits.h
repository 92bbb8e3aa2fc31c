// Limits on block parameters where they drive a gain or a filter (engine-internal).
//
// A block keeps whatever number a patch, the page or a host macro gave it; only
// where a number sets a gain or a filter does it meet a limit, and only the values
// that would make the output non-finite or absurdly loud do. Every limit lies
// outside its parameter's slider range and beyond what the page can set, so what
// plays within them keeps its exact bits. (The units guard their own feedback
// loops and sweeps: dsp.h.)
#pragma once

#include "dsp/held.h"

namespace quillorn::limits {

using dsp::atLeast;
using dsp::held;

// Boost of one filter stage (equaliser, filter, chomp) or of a recorder's volume,
// dB: a hundredfold at most.
inline constexpr double kMaxBoostDb = 40.0;
// The cut of an equaliser, filter or chomp stage, dB: far deeper cuts leave the
// filter formulas without precision (a -10000 dB low shelf rings at thousands).
inline constexpr double kMaxCutDb = -40.0;
// fx.volume's gain factor: +40 dB.
inline constexpr double kMaxVolumeGain = 100.0;
// Gain of a host-input block (audio in, microphone), linear, either sign; the
// stage gain's limit.
inline constexpr double kMaxInputGain = 4.0;
// The chopper's depth, either sign: its gain then stays within 0 and 1.
inline constexpr double kMaxChopperDepth = 1.0;
// The chomp's resonance: sharper peaks ring at tens of times full scale when the
// chomp jumps to its next centre.
inline constexpr double kMaxChompQ = 100.0;
// An envelope's sustain is a level: its magnitude at most 1, the attack's peak.
inline constexpr double kMaxSustain = 1.0;
// Octaves the phaser's sweep may go down from its base (its depth, negative):
// 20 take the highest base, 2000 Hz, to 0.002 Hz, far inside the sections' 10 Hz
// hold. A sweep some 53 octaves down ends below what a double keeps under the base
// and reaches 0 Hz exactly, where the sections pass the signal; that switch at
// the bottom of each cycle pumps the held sections to infinity.
inline constexpr double kMaxPhaserOctavesDown = 20.0;

} // namespace quillorn::limits
