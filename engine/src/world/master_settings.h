// The master bus compressor's settings, which every block compressor starts from.
#pragma once

#include "quillorn/dsp.h"

namespace quillorn {

inline constexpr double kMasterThresholdDb = dsp::MasterCompressor::kMasterThresholdDb;
inline constexpr double kMasterKneeDb = dsp::MasterCompressor::kMasterKneeDb;
inline constexpr double kMasterRatio = dsp::MasterCompressor::kMasterRatio;
inline constexpr double kMasterAttackSeconds = dsp::MasterCompressor::kMasterAttack;
inline constexpr double kMasterReleaseSeconds = dsp::MasterCompressor::kMasterRelease;

// Rate, lookahead (min(trunc(0.006 x rate), 1023) frames), state at rest, master
// settings (prepare applies them): a compressor as the engine builds it, also when
// a slot is reused.
inline void setUpCompressor(dsp::MasterCompressor& c, double sampleRate) { c.prepare(sampleRate); }

} // namespace quillorn
