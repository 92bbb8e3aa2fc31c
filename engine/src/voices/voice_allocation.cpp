// Voices of a source block: allocation and stealing, monophonic last-note play,
// release, and keeping voices in line with links and controllers.
#include "quillorn/engine.h"

#include "voices/note_rules.h"

#include <algorithm>

namespace quillorn {

using namespace notes;

namespace {

using HeldNote = Block::HeldNote;

// Compacts in place and keeps order, removing every entry that matches on note, channel and input,
// duplicates included.
void removeHeld(Block& b, int note, int channel, uint32_t input) {
    int kept = 0;
    for (int i = 0; i < b.heldNoteCount; ++i) {
        const HeldNote& h = b.heldNotes[i];
        if (h.note == note && h.channel == channel && h.input == input) continue;
        b.heldNotes[kept++] = h;
    }
    b.heldNoteCount = kept;
}

// Adds the on flags, which the code here only ever sets to 0 or 1.
int voicesOn(const Block& b) {
    int n = 0;
    for (const Voice& v : b.voices) n += v.on;
    return n;
}

// A granular source always gets a single voice.
int voicesFor(const Block& b, bool poly) {
    return poly && b.type != BlockType::SourceGranular ? kVoicesPerBlock : 1;
}

} // namespace

void Engine::voiceOn(int slot, unsigned input, int note, bool poly, double glide, bool useChainEnvelope, int channel,
                     double offset) {
    Block& b = blocks[slot];
    const int count = std::min(b.voiceCount, kVoicesPerBlock);
    // Returns before the key is recorded as held.
    if (count <= 0) return; // no voice to play

    // Monophonic keys are remembered, newest last, so a release can fall back.
    if (!poly && input != 0) {
        // Removing the key first means a pressed-again key moves to the newest end rather than
        // appearing twice.
        removeHeld(b, note, channel, input);
        // When the list is full, the oldest key is shifted out to make room.
        if (b.heldNoteCount == Block::kMaxHeldNotes) {
            std::copy(b.heldNotes.begin() + 1, b.heldNotes.end(), b.heldNotes.begin());
            --b.heldNoteCount;
        }
        b.heldNotes[b.heldNoteCount++] = {static_cast<int16_t>(note), static_cast<int16_t>(channel), input};
    }

    // The voice: the mono voice again (legato), the last mono voice regained within
    // a quarter second, the free voice that went off first, or, with every voice
    // on, the one playing the oldest note.
    enum class Choice { Legato, Regained, Free, Stolen };
    Choice choice = Choice::Free;
    int v = -1;
    // Legato keeps the mono voice that is still on. Its envelope goes on and it only retunes.
    if (!poly && b.monoVoice >= 0 && b.monoVoice < count && b.voices[b.monoVoice].on) {
        choice = Choice::Legato;
        v = b.monoVoice;
    } else if (!poly && input != 0 && b.lastMonoVoice >= 0 && b.lastMonoVoice < count &&
               !b.voices[b.lastMonoVoice].on && sampleCounter - b.monoReleasedAt <= sampleRate / 4) {
        choice = Choice::Regained;
        v = b.lastMonoVoice;
    } else {
        // The free voice with the smallest offStamp is the one that went off earliest.
        for (int i = 0; i < count; ++i)
            if (!b.voices[i].on && (v < 0 || b.voices[i].offStamp < b.voices[v].offStamp)) v = i;
        if (v < 0) {
            choice = Choice::Stolen;
            // The stolen voice is the one with the smallest onStamp.
            for (int i = 0; i < count; ++i)
                if (v < 0 || b.voices[i].onStamp < b.voices[v].onStamp) v = i;
        }
    }
    // In polyphonic play the mono bookkeeping is left untouched.
    if (!poly) b.monoVoice = b.lastMonoVoice = v;
    // Legato and stolen voices keep their running envelope. Only regained and free voices restart
    // the gate.
    const bool newGate = choice == Choice::Regained || choice == Choice::Free;

    Voice& voice = b.voices[v];
    voice.note = note;
    voice.input = input;
    voice.offset = offset;
    voice.channel = channel;
    voice.bend = 0.0;
    voice.gain = voice.velocityGain = voice.startGain = 1.0;
    voice.slideCoefficient = 1.0;
    voice.startTick = tick;
    voice.grainPosition = -1.0;
    // A stolen voice now plays the newest note, so it is not the next one stolen.
    if (!voice.on || choice == Choice::Stolen) voice.onStamp = static_cast<uint64_t>(++b.voiceStamp);
    voice.on = 1;

    // A free voice never glides. Other choices glide only while this is the single voice on.
    const double glideSeconds = choice == Choice::Free || voicesOn(b) > 1 ? 0.0 : glide;
    setPitch(slot, v, glideSeconds);

    if (newGate) {
        b.useEnvelope = useChainEnvelope ? 1 : 0;
        const Adsr env = useChainEnvelope ? envelopeFor(slot) : Adsr{};
        voice.envelope = {env.attack, env.decay, env.sustain, env.release};
        voice.envelopeRate = sampleRate;
        // Stage 1 is attack, starting from the voice's current envelope level.
        voice.envelopeStage = 1;
        if (isSampleSource(b.type)) {
            // The start parameter times the sample's own rate gives the start frame.
            voice.samplePosition = b.params[kStartPosition] * b.sample.sampleRate;
            voice.samplePlaying = b.sample.frames > 0 ? 1 : 0;
        }
        log(Event::Type::GateOn, b.id, 0);
    }
    updateNotePower(b);
}

void Engine::voiceOff(int slot, unsigned input, int note, int channel) {
    Block& b = blocks[slot];
    // Clearing the key first means the mono fallback below cannot pick the key being released.
    removeHeld(b, note, channel, input);
    for (int v = 0; v < kVoicesPerBlock; ++v) {
        Voice& voice = b.voices[v];
        if (!voice.on || voice.note != note || voice.input != input || voice.channel != channel) continue;
        // The mono voice falls back to the newest key still held, without a new gate.
        if (v == b.monoVoice && b.heldNoteCount > 0) {
            // Back to the newest key still held, gliding as its controller does.
            const HeldNote& h = b.heldNotes[b.heldNoteCount - 1];
            voice.note = h.note;
            voice.input = h.input;
            voice.channel = h.channel;
            voice.bend = 0.0;
            const int c = slotOf(h.input);
            // Glides at the rate of the controller that holds that key, or at once if that
            // controller is gone.
            setPitch(slot, v, c >= 0 ? glideOf(blocks[c]) : 0.0);
        } else if (v == b.monoVoice && input != 0 && sourcePowered(b)) {
            // The source is still powered: the voice plays on as its power voice, on
            // channel 0 where the power's own release looks for it.
            voice.input = 0;
            voice.note = -1;
            voice.channel = 0;
            setPitch(slot, v, 0.0);
        } else {
            // Records the release time used for the quarter-second regain in voiceOn.
            if (v == b.monoVoice) {
                b.monoVoice = -1;
                b.monoReleasedAt = sampleCounter;
            }
            releaseVoice(slot, v);
        }
    }
    updateNotePower(b);
}

// The voice is marked off at once; offStamp orders it among free voices for reuse. Release starts
// from the current level, so it lasts envelope[3] seconds from any level. A voice whose envelope
// is already off stays off.
void Engine::releaseVoice(int slot, int voice) {
    Block& b = blocks[slot];
    Voice& v = b.voices[voice];
    v.on = 0;
    v.offStamp = static_cast<uint64_t>(++b.voiceStamp);
    if (v.envelopeStage != 0) {
        v.envelopeStage = 4;
        v.releaseLevel = v.envelopeLevel;
    }
    log(Event::Type::GateOff, b.id, 0);
}

void Engine::updateNotePower(Block& block) {
    bool held = false;
    // Input 0 is the power voice, so only a voice held by a controller sets notePower.
    for (const Voice& v : block.voices) held = held || (v.on && v.input != 0);
    block.notePower = held ? 1 : 0;
}

void Engine::refreshVoices(int slot) {
    Block& b = blocks[slot];
    if (kindOf(b) != BlockKind::AudioSource) return;
    const ConnectionGraph::Row& row = graph.links[slot];
    bool poly = false;
    for (int i = 0; i < activeCount; ++i) {
        const Block& c = blocks[active[i]];
        // The source plays polyphonically if any linked active controller is polyphonic.
        if (row[active[i]] && kindOf(c) == BlockKind::Controller) poly = poly || polyOf(c);
    }
    // A controller that is gone or no longer linked.
    const auto unlinked = [&](uint32_t input) {
        const int c = slotOf(input);
        return c < 0 || !row[c];
    };
    const auto releaseAll = [&] {
        for (int v = 0; v < kVoicesPerBlock; ++v)
            if (b.voices[v].on) releaseVoice(slot, v);
        b.monoVoice = b.lastMonoVoice = -1;
        b.heldNoteCount = 0;
        b.sounding = 0;
    };

    const bool want = wantsArranged(slot);
    // Switching into or out of arranged play releases every voice and clears all arrangement
    // state.
    if ((b.arranged != 0) != want) {
        releaseAll();
        b.arrNoteCount = 0;
        b.arrangeActive = 0;
        b.powerNoteValid = 0;
        b.prevChordCount = 0;
        b.arpStep = 0;
        b.arpTicks = -1;
        b.arpSlot = 0;
        b.arranged = want ? 1 : 0;
    }

    if (b.arranged) {
        // Arranged play always uses the polyphonic voice count.
        b.voiceCount = voicesFor(b, true);
        int kept = 0;
        for (int e = 0; e < b.arrNoteCount; ++e) {
            Block::ArrNote entry = b.arrNotes[e];
            if (unlinked(entry.input)) continue;
            const Block& c = blocks[slotOf(entry.input)];
            entry.keysSetPitch = keysSetPitch(c) ? 1 : 0;
            entry.poly = polyOf(c) ? 1 : 0;
            b.arrNotes[kept++] = entry;
        }
        b.arrNoteCount = kept;
        arrange(slot, false, false);
    } else {
        const int count = voicesFor(b, poly);
        // Reducing the voice count releases every voice and clears the mono state first.
        if (count < b.voiceCount) releaseAll();
        b.voiceCount = count;
        int kept = 0;
        for (int h = 0; h < b.heldNoteCount; ++h)
            if (!unlinked(b.heldNotes[h].input)) b.heldNotes[kept++] = b.heldNotes[h];
        b.heldNoteCount = kept;
        for (int v = 0; v < kVoicesPerBlock; ++v) {
            Voice& voice = b.voices[v];
            if (!voice.on || voice.input == 0 || !unlinked(voice.input)) continue;
            if (v == b.monoVoice && sourcePowered(b)) {
                voice.input = 0;
                voice.note = -1;
                voice.channel = 0;
            } else {
                if (v == b.monoVoice) {
                    b.monoVoice = -1;
                    b.monoReleasedAt = sampleCounter;
                }
                releaseVoice(slot, v);
            }
        }
    }
    // Every voice still on is retuned at once, without glide.
    for (int v = 0; v < kVoicesPerBlock; ++v)
        if (b.voices[v].on) setPitch(slot, v, 0.0);
    updateNotePower(b);
}

} // namespace quillorn
