// Parameter indices of the power blocks, looked up by key in the catalogue when
// compiling, so a reordered table can never make the tick read the wrong one.
#pragma once

#include "catalogue/param_index.h"

namespace quillorn::params {

using gen::BlockType;

namespace emitter {
// Emitter parameters. kSelfPowered is what selfPowered reads to let an emitter fire without power.
inline constexpr int kAngle = paramIndex(BlockType::PowerEmitter, "angle");
inline constexpr int kSpeed = paramIndex(BlockType::PowerEmitter, "speed");
inline constexpr int kRate = paramIndex(BlockType::PowerEmitter, "rate");
inline constexpr int kRange = paramIndex(BlockType::PowerEmitter, "range");
inline constexpr int kSelfPowered = paramIndex(BlockType::PowerEmitter, "selfPoweredMode");
inline constexpr int kSync = paramIndex(BlockType::PowerEmitter, "sync");
inline constexpr int kDivision = paramIndex(BlockType::PowerEmitter, "division");
inline constexpr int kSwing = paramIndex(BlockType::PowerEmitter, "swing");
inline constexpr int kOffset = paramIndex(BlockType::PowerEmitter, "offset");
} // namespace emitter

namespace laser {
// Laser parameters. kSelfPowered plays the same part for lasers in selfPowered.
inline constexpr int kAngle = paramIndex(BlockType::PowerLaser, "angle");
inline constexpr int kRange = paramIndex(BlockType::PowerLaser, "range");
inline constexpr int kRotate = paramIndex(BlockType::PowerLaser, "rotate");
inline constexpr int kSelfPowered = paramIndex(BlockType::PowerLaser, "selfPoweredMode");
inline constexpr int kSync = paramIndex(BlockType::PowerLaser, "sync");
inline constexpr int kTurnBeats = paramIndex(BlockType::PowerLaser, "turnBeats");
inline constexpr int kRestart = paramIndex(BlockType::PowerLaser, "restart");
} // namespace laser

namespace soundLaser {
// kThreshold is compared with the heard level in dB. kInvert turns the test from above the
// threshold into at or below it. kHold is the time in seconds, held to 10, that the laser stays
// open.
inline constexpr int kAngle = paramIndex(BlockType::PowerSoundLaser, "angle");
inline constexpr int kRange = paramIndex(BlockType::PowerSoundLaser, "range");
inline constexpr int kThreshold = paramIndex(BlockType::PowerSoundLaser, "threshold");
inline constexpr int kInvert = paramIndex(BlockType::PowerSoundLaser, "invert");
inline constexpr int kHold = paramIndex(BlockType::PowerSoundLaser, "hold");
} // namespace soundLaser

namespace prism {
// kStreams is rounded and held to -4..4, and anything below 1 gives one stream. kSpread is in
// degrees, held to 0..360. kRotate turns kAngle by rotate / 100 quarter degrees per tick.
inline constexpr int kAngle = paramIndex(BlockType::PowerPrism, "angle");
inline constexpr int kRotate = paramIndex(BlockType::PowerPrism, "rotate");
inline constexpr int kStreams = paramIndex(BlockType::PowerPrism, "streams");
inline constexpr int kSpread = paramIndex(BlockType::PowerPrism, "spread");
} // namespace prism

namespace pulse {
// When kSync is nonzero the beat counts are used, as beats x 60 / bpm seconds; otherwise the
// lengths in seconds are used. Both are held to 60 s.
inline constexpr int kPulseLength = paramIndex(BlockType::PowerPulse, "pulseLength");
inline constexpr int kSync = paramIndex(BlockType::PowerPulse, "sync");
inline constexpr int kPulseBeats = paramIndex(BlockType::PowerPulse, "pulseBeats");
inline constexpr int kDelay = paramIndex(BlockType::PowerPulse, "delay");
inline constexpr int kDelayBeats = paramIndex(BlockType::PowerPulse, "delayBeats");
} // namespace pulse

namespace counter {
// kSteps is held to 1..16, kHits to 0..steps, kRotate to 0..15 and kPattern to -1..65535, where -1
// spreads the hits instead of reading bits.
inline constexpr int kSteps = paramIndex(BlockType::PowerCounter, "steps");
inline constexpr int kHits = paramIndex(BlockType::PowerCounter, "hits");
inline constexpr int kRotate = paramIndex(BlockType::PowerCounter, "rotate");
inline constexpr int kPattern = paramIndex(BlockType::PowerCounter, "pattern");
} // namespace counter

// kChance is compared against a random draw on each hit. A nonzero kToggleLogic makes a toggle
// power its links. kGateInvert inverts whether a gate is open. A nonzero kCutByHits makes hits cut
// a power.power for 36 ticks.
inline constexpr int kChance = paramIndex(BlockType::PowerChance, "chance");
inline constexpr int kToggleLogic = paramIndex(BlockType::PowerToggle, "logic");
inline constexpr int kGateInvert = paramIndex(BlockType::PowerGate, "invert");
inline constexpr int kCutByHits = paramIndex(BlockType::PowerPower, "cutByHits");
inline constexpr int kStageKeepParticles = paramIndex(BlockType::SourceStage, "keepParticles");
// source.recorder, source.sample and source.sample-gen share it.
inline constexpr int kSampleStart = paramIndex(BlockType::SourceSample, "startPosition");
// The three sample sources must keep startPosition at the same index, since one constant reads it
// for all of them; compiling fails if the indices differ.
static_assert(kSampleStart == paramIndex(BlockType::SourceRecorder, "startPosition") &&
              kSampleStart == paramIndex(BlockType::SourceSampleGen, "startPosition"));

} // namespace quillorn::params
