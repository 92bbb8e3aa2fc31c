// The master bus compressor's settings, which every block compressor starts from.
#pragma once

#include "quillorn/dsp.h"

namespace quillorn {

inline constexpr double kMasterThresholdDb = -8.0;
inline constexpr double kMasterKneeDb = 10.0;
inline constexpr double kMasterRatio = 8.0;
inline constexpr double kMasterAttackSeconds = 0.0;
inline constexpr double kMasterReleaseSeconds = 0.05;

// Rate, lookahead (min(trunc(0.006 x rate), 1023) frames), state at rest, master
// settings: a compressor as the engine builds it, also when a slot is reused.
inline void setUpCompressor(dsp::MasterCompressor& c, double sampleRate) {
    c.prepare(sampleRate);
    c.setParams(kMasterThresholdDb, kMasterKneeDb, kMasterRatio, kMasterAttackSeconds, kMasterReleaseSeconds);
}

} // namespace quillorn
