// Parameter indices of the power blocks, looked up by key in the catalogue when
// compiling, so a reordered table can never make the tick read the wrong one.
#pragma once

#include "quillorn/catalogue.h"

namespace quillorn::params {

namespace detail {
consteval int index(gen::BlockType type, std::string_view key) {
    const int i = gen::findParam(type, key);
    if (i < 0) throw "no such parameter"; // stops the compile
    return i;
}
} // namespace detail

using gen::BlockType;

namespace emitter {
inline constexpr int kAngle = detail::index(BlockType::PowerEmitter, "angle");
inline constexpr int kSpeed = detail::index(BlockType::PowerEmitter, "speed");
inline constexpr int kRate = detail::index(BlockType::PowerEmitter, "rate");
inline constexpr int kRange = detail::index(BlockType::PowerEmitter, "range");
inline constexpr int kSelfPowered = detail::index(BlockType::PowerEmitter, "selfPoweredMode");
inline constexpr int kSync = detail::index(BlockType::PowerEmitter, "sync");
inline constexpr int kDivision = detail::index(BlockType::PowerEmitter, "division");
inline constexpr int kSwing = detail::index(BlockType::PowerEmitter, "swing");
inline constexpr int kOffset = detail::index(BlockType::PowerEmitter, "offset");
} // namespace emitter

namespace laser {
inline constexpr int kAngle = detail::index(BlockType::PowerLaser, "angle");
inline constexpr int kRange = detail::index(BlockType::PowerLaser, "range");
inline constexpr int kRotate = detail::index(BlockType::PowerLaser, "rotate");
inline constexpr int kSelfPowered = detail::index(BlockType::PowerLaser, "selfPoweredMode");
inline constexpr int kSync = detail::index(BlockType::PowerLaser, "sync");
inline constexpr int kTurnBeats = detail::index(BlockType::PowerLaser, "turnBeats");
inline constexpr int kRestart = detail::index(BlockType::PowerLaser, "restart");
} // namespace laser

namespace soundLaser {
inline constexpr int kAngle = detail::index(BlockType::PowerSoundLaser, "angle");
inline constexpr int kRange = detail::index(BlockType::PowerSoundLaser, "range");
inline constexpr int kThreshold = detail::index(BlockType::PowerSoundLaser, "threshold");
inline constexpr int kInvert = detail::index(BlockType::PowerSoundLaser, "invert");
inline constexpr int kHold = detail::index(BlockType::PowerSoundLaser, "hold");
} // namespace soundLaser

namespace prism {
inline constexpr int kAngle = detail::index(BlockType::PowerPrism, "angle");
inline constexpr int kRotate = detail::index(BlockType::PowerPrism, "rotate");
inline constexpr int kStreams = detail::index(BlockType::PowerPrism, "streams");
inline constexpr int kSpread = detail::index(BlockType::PowerPrism, "spread");
} // namespace prism

namespace pulse {
inline constexpr int kPulseLength = detail::index(BlockType::PowerPulse, "pulseLength");
inline constexpr int kSync = detail::index(BlockType::PowerPulse, "sync");
inline constexpr int kPulseBeats = detail::index(BlockType::PowerPulse, "pulseBeats");
inline constexpr int kDelay = detail::index(BlockType::PowerPulse, "delay");
inline constexpr int kDelayBeats = detail::index(BlockType::PowerPulse, "delayBeats");
} // namespace pulse

namespace counter {
inline constexpr int kSteps = detail::index(BlockType::PowerCounter, "steps");
inline constexpr int kHits = detail::index(BlockType::PowerCounter, "hits");
inline constexpr int kRotate = detail::index(BlockType::PowerCounter, "rotate");
inline constexpr int kPattern = detail::index(BlockType::PowerCounter, "pattern");
} // namespace counter

inline constexpr int kChance = detail::index(BlockType::PowerChance, "chance");
inline constexpr int kToggleLogic = detail::index(BlockType::PowerToggle, "logic");
inline constexpr int kGateInvert = detail::index(BlockType::PowerGate, "invert");
inline constexpr int kCutByHits = detail::index(BlockType::PowerPower, "cutByHits");
inline constexpr int kStageKeepParticles = detail::index(BlockType::SourceStage, "keepParticles");
// source.recorder, source.sample and source.sample-gen share it.
inline constexpr int kSampleStart = detail::index(BlockType::SourceSample, "startPosition");
static_assert(kSampleStart == detail::index(BlockType::SourceRecorder, "startPosition") &&
              kSampleStart == detail::index(BlockType::SourceSampleGen, "startPosition"));

} // namespace quillorn::params
