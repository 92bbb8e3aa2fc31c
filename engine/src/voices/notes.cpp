// Notes and expression from controllers to what they are linked to: voices of
// audio sources, held keys of power sources, notes forwarded into stages.
#include "quillorn/engine.h"

#include "voices/note_rules.h"

#include <algorithm>

namespace quillorn {

using namespace notes;

namespace {

// Channels are 0-based here, so 0 .. 15 covers the sixteen MIDI channels.
constexpr int kMaxChannel = 15;
constexpr double kMaxBend = 96.0;        // semitones
constexpr double kSlideTopHz = 20000.0;  // one-pole cut-off at slide 1, 8 octaves lower at 0
constexpr double kMaxTranspose = 1e6;    // octaves beyond the slider are held here

// The channel rides in x and is truncated, then clamped: 3.7 gives 3 and -2 gives 0.
int channelOf(const Command& c) { return std::clamp(dmath::truncToI32(c.x), 0, kMaxChannel); }

// A controller's transposition in semitones.
long transposeOf(const Block& c) {
    // input.stage-in has no parameters, so it is never read at kTranspose.
    if (c.type == BlockType::InputStageIn) return 0;
    // The octave count is rounded and held within ±1e6, with 0.0 as roundWithin's fallback, then
    // turned into semitones. For example, 2 octaves give 24, and the largest result, 1.2e7, fits
    // in long.
    return roundWithin(c.params[kTranspose], -kMaxTranspose, kMaxTranspose, 0.0) * 12;
}

} // namespace

// The checks run in this order. An except-type command reaches every controller of any other type,
// a nonzero id reaches just that block, and otherwise the type must match. Non-controllers never
// hear anything.
bool Engine::controllerHears(const Block& controller, const Command& command) const {
    if (kindOf(controller) != BlockKind::Controller) return false;
    if (command.exceptBlockType) return controller.type != command.blockType;
    if (command.id != 0) return controller.id == command.id;
    return controller.type == command.blockType;
}

bool Engine::acceptsChannel(const Block& controller, int channel) const {
    if (controller.type != BlockType::InputMidiController || controller.params[kMpe] != 0.0) return true;
    const int wanted = dmath::truncToI32(controller.params[kMidiChannel]); // 0: any
    // Any wanted value below 1 accepts every channel; otherwise a slider value of 3 accepts
    // command channel 2.
    return wanted < 1 || channel == wanted - 1;
}

bool Engine::polyOf(const Block& controller) const {
    // input.stage-in follows the keys arriving from outside, since it has no parameters of its
    // own.
    if (controller.type == BlockType::InputStageIn) return outsideKeys.polyphonic;
    if (kindOf(controller) != BlockKind::Controller) return false;
    return controller.params[kIsPolyphonic] != 0.0 || controller.params[kPolyphonic] != 0.0;
}

double Engine::glideOf(const Block& controller) const {
    if (controller.type == BlockType::InputStageIn) return outsideKeys.glide;
    if (kindOf(controller) != BlockKind::Controller) return 0.0;
    const double glide = controller.params[kGlide];
    return glide > 0.0 ? glide : 0.0; // also for NaN
}

// Sums the transposition of every active controller marked in this slot's link row, in semitones.
// Controllers at +1 and -2 octaves give -12.
double Engine::controllerMods(int slot) const {
    long semitones = 0;
    const ConnectionGraph::Row& row = graph.links[slot];
    for (int i = 0; i < activeCount; ++i) {
        const Block& c = blocks[active[i]];
        if (row[active[i]] && kindOf(c) == BlockKind::Controller) semitones += transposeOf(c);
    }
    return static_cast<double>(semitones);
}

void Engine::keyAim(Block& powerSource, int note, bool on) {
    auto& keys = powerSource.heldKeys;
    // Every earlier copy of the note is removed first, so a note-off releases it and a repeated
    // note-on moves it to the end. The list stays oldest first, with no duplicates.
    int kept = 0;
    for (int i = 0; i < powerSource.heldKeyCount; ++i)
        if (keys[i] != note) keys[kept++] = keys[i];
    powerSource.heldKeyCount = kept;
    if (on) {
        if (powerSource.heldKeyCount == Block::kMaxHeldKeys) { // the oldest key goes
            // Shifting left by one drops index 0, the oldest key, and frees the last place for the
            // new one.
            std::copy(keys.begin() + 1, keys.end(), keys.begin());
            --powerSource.heldKeyCount;
        }
        keys[powerSource.heldKeyCount++] = static_cast<uint8_t>(note);
        // An emitter is flagged to fire on every note-on, even one for a key already held.
        if (powerSource.type == BlockType::PowerEmitter) powerSource.noteFire = 1;
    }
    // keyPower is 1 while any key is held and drops to 0 once the last one is released.
    powerSource.keyPower = powerSource.heldKeyCount > 0 ? 1 : 0;
}

void Engine::applyNote(const Command& command) {
    const bool on = command.type == Command::Type::NoteOn;
    const int channel = channelOf(command);
    const int note = command.param;
    // Page and host keys reach the controllers inside stages directly too.
    if (command.id == 0 && !command.exceptBlockType) applyToStages(command);

    // Each controller that hears the command on this channel passes it to every active block in
    // its link row. Stages get it forwarded, power sources hold the key, and audio sources either
    // start or stop a voice or pass the key to their arrangement.
    for (int i = 0; i < activeCount; ++i) {
        const int cSlot = active[i];
        const Block& c = blocks[cSlot];
        if (!controllerHears(c, command) || !acceptsChannel(c, channel)) continue;
        const ConnectionGraph::Row& row = graph.links[cSlot];
        for (int k = 0; k < activeCount; ++k) {
            const int slot = active[k];
            if (!row[slot]) continue;
            Block& t = blocks[slot];
            const BlockKind kind = kindOf(t);
            if (t.type == BlockType::SourceStage) {
                forwardToStage(t, c, command);
                continue;
            }
            if (kind == BlockKind::PowerSource) {
                // Notes above 127 are not held.
                if (note <= 127) keyAim(t, note, on);
                continue;
            }
            if (kind != BlockKind::AudioSource) continue;
            if (t.arranged) arrangedKey(slot, c, note, channel, on);
            else if (on) voiceOn(slot, c.id, note, polyOf(c), glideOf(c), true, channel, 0.0);
            else voiceOff(slot, c.id, note, channel);

            // MIDI velocity sets the level of the voices this key just started;
            // other controllers play at full level.
            if (!on || c.type != BlockType::InputMidiController) continue;
            const double v = within(command.value, 0.0, 1.0, 0.0);
            // Velocity maps to gain as 0.2 + 0.8 v², so v = 0 gives 0.2, v = 0.5 gives 0.4 and v =
            // 1 gives 1. Only voices this key started in the current tick are touched, so voices
            // already sounding keep their level.
            const double g = 0.2 + 0.8 * v * v;
            for (Voice& voice : t.voices) {
                if (voice.on && voice.input == c.id && voice.note == note && voice.channel == channel &&
                    voice.startTick == tick)
                    voice.gain = voice.velocityGain = voice.startGain = g;
            }
        }
    }
}

void Engine::applyExpression(const Command& command) {
    const int channel = channelOf(command);
    // Any dimension of 0 or less is taken as bend, and any of 2 or more as slide.
    const int dimension = dmath::truncToI32(command.y); // 0 bend, 1 pressure, 2 slide
    const int note = command.param;
    if (command.id == 0 && !command.exceptBlockType) applyToStages(command);

    for (int i = 0; i < activeCount; ++i) {
        const int cSlot = active[i];
        const Block& c = blocks[cSlot];
        if (!controllerHears(c, command) || !acceptsChannel(c, channel)) continue;
        const bool midi = c.type == BlockType::InputMidiController;
        const bool pressureOn = !midi || c.params[kPressureTo] >= 0.5;
        const bool slideOn = !midi || c.params[kSlideTo] >= 0.5;
        const ConnectionGraph::Row& row = graph.links[cSlot];
        for (int k = 0; k < activeCount; ++k) {
            const int slot = active[k];
            if (!row[slot]) continue;
            Block& t = blocks[slot];
            if (t.type == BlockType::SourceStage) {
                forwardToStage(t, c, command);
                continue;
            }
            if (kindOf(t) != BlockKind::AudioSource) continue;

            if (dimension <= 0) {
                const double bend = within(command.value, -kMaxBend, kMaxBend, 0.0);
                if (t.arranged) { // the arrangement carries the bend to its voices
                    // Every arrangement entry for this note, channel and controller takes the
                    // bend. The arrangement is recomputed once, and only if some entry matched.
                    bool matched = false;
                    for (int e = 0; e < t.arrNoteCount; ++e) {
                        Block::ArrNote& entry = t.arrNotes[e];
                        if (entry.note == note && entry.channel == channel && entry.input == c.id) {
                            entry.bend = bend;
                            matched = true;
                        }
                    }
                    if (matched) arrange(slot, false, false);
                    continue;
                }
                for (int v = 0; v < kVoicesPerBlock; ++v) {
                    Voice& voice = t.voices[v];
                    if (!voice.on || voice.input != c.id || voice.note != note || voice.channel != channel) continue;
                    voice.bend = bend;
                    // Each matching voice stores the bend and has its pitch recomputed at once.
                    setPitch(slot, v, 0.0);
                }
                continue;
            }
            // A slide that is switched off drops the command. A pressure that is switched off
            // still goes on, so the gain is reset to the velocity level.
            if (dimension >= 2 && !slideOn) continue;
            const double amount = within(command.value, 0.0, 1.0, 0.0);
            for (Voice& voice : t.voices) {
                if (!voice.on || voice.input != c.id || voice.note != note || voice.channel != channel) continue;
                if (dimension == 1) { // a controller that ignores pressure keeps the velocity level
                    // Pressure lifts gain from the velocity level toward 1: a velocityGain of 0.4
                    // at amount 0.5 gives 0.7.
                    voice.gain = pressureOn ? voice.velocityGain + amount * (1.0 - voice.velocityGain) : voice.velocityGain;
                } else if (t.type == BlockType::SourceTone || t.type == BlockType::SourceWavetable) {
                    // The cut-off runs from 20000 Hz at slide 1 down to 20000 / 256 ≈ 78 Hz at 0.
                    // Because exp2 of x / ln 2 is e^x, the coefficient is 1 -
                    // e^(-2π·cutoff/sampleRate). That is about 0.93 at 20000 Hz and 48000 Hz, and
                    // it is held at most 1.
                    const double cutoff = kSlideTopHz * dmath::exp2(8.0 * (amount - 1.0));
                    const double coefficient =
                        1.0 - dmath::exp2(-dmath::kTwoPi * cutoff / sampleRate * dmath::kInvLn2);
                    voice.slideCoefficient = std::min(1.0, coefficient);
                } else if (isSampleSource(t.type)) {
                    // Slide picks where a sample voice starts, so it acts only in the tick the
                    // voice started and only when a sample is loaded.
                    if (voice.startTick != tick || t.sample.frames == 0) continue;
                    const double rate = t.sample.sampleRate;
                    const double start = t.params[kStartPosition];
                    const double endParam = t.params[kEndPosition];
                    const double end = endParam > 0.0 ? endParam : t.sample.frames / rate;
                    // Start and end are seconds, turned into frames by the sample rate. With start
                    // 1 s, end 3 s and amount 0.25 at 48000 Hz, the voice starts at 1.5 s, frame
                    // 72000. An end before the start leaves the voice at the start.
                    voice.samplePosition = rate * (start + amount * std::max(0.0, end - start));
                } else if (t.type == BlockType::SourceGranular) {
                    // The granular source takes the raw amount, 0 .. 1, as its grain position.
                    voice.grainPosition = amount;
                }
            }
        }
    }
}

} // namespace quillorn
