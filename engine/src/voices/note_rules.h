// What the note, voice and arrangement code shares: parameter indices, roles and
// small arithmetic rules.
#pragma once

#include "catalogue/param_index.h"
#include "quillorn/engine.h"
#include "tick/tick_rules.h"

namespace quillorn::notes {

using gen::BlockKind;
using gen::BlockType;

// The tick's rules for roles, source power and defined conversions hold here too.
using tick::kindOf;
using tick::roundWithin;
using tick::sourcePowered;
using tick::within;

// The remainder of a by n (n > 0) in 0 .. n - 1, also for negative a.
inline int euclidMod(long a, int n) {
    // C++ % truncates toward zero, so r takes the sign of a and lies in -(n - 1) .. n - 1. Adding
    // n once lifts a negative r into range: a = -3, n = 12 gives r = -3 and the result 9. Since
    // |r| < n, the narrowing to int cannot overflow.
    const long r = a % n;
    return static_cast<int>(r < 0 ? r + n : r);
}

// Only these three types count. SourceGranular shares playbackRate and detune with them but not
// the start and end positions, and note expression treats it on its own.
inline bool isSampleSource(BlockType t) {
    return t == BlockType::SourceRecorder || t == BlockType::SourceSample || t == BlockType::SourceSampleGen;
}

// Controllers: every type has the first five keys but input.stage-in, which has no
// parameters.
inline constexpr int kTranspose = paramIndex(BlockType::InputMidiController, "transpose");
inline constexpr int kGlide = paramIndex(BlockType::InputMidiController, "glide");
inline constexpr int kIsPolyphonic = paramIndex(BlockType::InputMidiController, "isPolyphonic");
// Either of these two switches being nonzero makes a controller polyphonic.
inline constexpr int kPolyphonic = paramIndex(BlockType::InputMidiController, "polyphonic");
// These asserts stop the build if the keyboard or touchpad rows put any of these keys at another
// index, so one index serves all three controller types. Callers handle input.stage-in before
// reading, because it has no parameters.
static_assert(kTranspose == paramIndex(BlockType::InputComputerKeyboard, "transpose") &&
              kTranspose == paramIndex(BlockType::InputTouchpad, "transpose"));
static_assert(kGlide == paramIndex(BlockType::InputComputerKeyboard, "glide") &&
              kGlide == paramIndex(BlockType::InputTouchpad, "glide"));
static_assert(kIsPolyphonic == paramIndex(BlockType::InputComputerKeyboard, "isPolyphonic") &&
              kIsPolyphonic == paramIndex(BlockType::InputTouchpad, "isPolyphonic"));
static_assert(kPolyphonic == paramIndex(BlockType::InputComputerKeyboard, "polyphonic") &&
              kPolyphonic == paramIndex(BlockType::InputTouchpad, "polyphonic"));

// The keys-set-pitch switch sits at a different index on each controller type.
inline int keysSetPitchParam(BlockType t) {
    // Every other type, input.stage-in included, gets -1, which callers must check before indexing
    // parameters.
    switch (t) {
    case BlockType::InputComputerKeyboard: return paramIndex(BlockType::InputComputerKeyboard, "keysSetPitch");
    case BlockType::InputMidiController: return paramIndex(BlockType::InputMidiController, "keysSetPitch");
    case BlockType::InputTouchpad: return paramIndex(BlockType::InputTouchpad, "keysSetPitch");
    default: return -1;
    }
}

// input.midi-controller
inline constexpr int kMidiChannel = paramIndex(BlockType::InputMidiController, "channel");
// A nonzero mpe makes the controller take every channel. The channel parameter is 1-based with 0
// meaning any, while commands carry 0-based channels.
inline constexpr int kMpe = paramIndex(BlockType::InputMidiController, "mpe");
// Each switch counts as on from 0.5 upwards; only MIDI controllers can turn pressure or slide off.
inline constexpr int kPressureTo = paramIndex(BlockType::InputMidiController, "pressureTo");
inline constexpr int kSlideTo = paramIndex(BlockType::InputMidiController, "slideTo");

// Sources: pitch and sample region.
inline constexpr int kToneTranspose = paramIndex(BlockType::SourceTone, "transpose");
// Tone and wavetable pitch keys keep separate constants, since no assert ties their indices
// together.
inline constexpr int kToneFine = paramIndex(BlockType::SourceTone, "fine");
inline constexpr int kTableTranspose = paramIndex(BlockType::SourceWavetable, "transpose");
inline constexpr int kTableFine = paramIndex(BlockType::SourceWavetable, "fine");
inline constexpr int kPlaybackRate = paramIndex(BlockType::SourceSample, "playbackRate");
inline constexpr int kDetune = paramIndex(BlockType::SourceSample, "detune");
// Positions are in seconds of the sample, and an end of 0 or less stands for the sample's full
// length. The asserts cover the recorder and sample generator, not the granular source.
inline constexpr int kStartPosition = paramIndex(BlockType::SourceSample, "startPosition");
inline constexpr int kEndPosition = paramIndex(BlockType::SourceSample, "endPosition");
static_assert(kPlaybackRate == paramIndex(BlockType::SourceGranular, "playbackRate") &&
              kPlaybackRate == paramIndex(BlockType::SourceRecorder, "playbackRate") &&
              kPlaybackRate == paramIndex(BlockType::SourceSampleGen, "playbackRate"));
static_assert(kDetune == paramIndex(BlockType::SourceGranular, "detune") &&
              kDetune == paramIndex(BlockType::SourceRecorder, "detune") &&
              kDetune == paramIndex(BlockType::SourceSampleGen, "detune"));
static_assert(kStartPosition == paramIndex(BlockType::SourceRecorder, "startPosition") &&
              kStartPosition == paramIndex(BlockType::SourceSampleGen, "startPosition") &&
              kEndPosition == paramIndex(BlockType::SourceRecorder, "endPosition") &&
              kEndPosition == paramIndex(BlockType::SourceSampleGen, "endPosition"));

} // namespace quillorn::notes
