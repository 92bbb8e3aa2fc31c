// Arrangement: random note, chord and arpeggiator rewrite a source's notes before
// they become voices. The keys held for an arranged source are kept as a list;
// arrange() turns that list (or the power note, without keys) into the notes that
// should sound, and starts, stops and re-pitches voices to match.
#include "quillorn/engine.h"

#include "voices/note_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace quillorn {

using namespace notes;

namespace {

// Chords by number: size and semitones above the root.
constexpr std::array<int, 8> kChordSize = {1, 3, 3, 3, 3, 4, 4, 4};
// Row i holds chord number i's semitones and is read only up to kChordSize[i] entries; row 0 is
// the root alone.
constexpr std::array<std::array<int8_t, 4>, 8> kChords = {{
    {0, 0, 0, 0}, {0, 2, 7, 0}, {0, 3, 7, 0}, {0, 4, 7, 0},
    {0, 5, 7, 0}, {0, 3, 7, 10}, {0, 4, 7, 10}, {0, 4, 7, 11},
}};

// Capacity of the note list; chord notes and octave copies beyond it are dropped.
constexpr int kMaxRecords = 64;
constexpr int kMaxOctaves = 3;
constexpr double kMinDivision = 1.0 / 64.0; // beats
// Lets a beat that rounding leaves just short of a slot boundary count as that slot: beat
// 0.9999999999 at division 0.25 gives slot 4, not 3.
constexpr double kSlotEpsilon = 1e-9;       // beats
constexpr int kPowerNotePitch = 60;         // the power note (-1) sounds as this key

constexpr int kArpPattern = paramIndex(BlockType::FxArpeggiator, "pattern");
constexpr int kArpPerHit = paramIndex(BlockType::FxArpeggiator, "perHit");
constexpr int kArpSync = paramIndex(BlockType::FxArpeggiator, "sync");
constexpr int kArpSpeed = paramIndex(BlockType::FxArpeggiator, "speed");
constexpr int kArpDivision = paramIndex(BlockType::FxArpeggiator, "division");
constexpr int kArpOctaves = paramIndex(BlockType::FxArpeggiator, "octaves");
constexpr int kChordQ0 = paramIndex(BlockType::FxChord, "q0");
constexpr int kChordKey = paramIndex(BlockType::FxChord, "key");
constexpr int kChordSmooth = paramIndex(BlockType::FxChord, "smooth");
constexpr int kRandomW0 = paramIndex(BlockType::FxRandomNote, "w0");
constexpr int kRandomKey = paramIndex(BlockType::FxRandomNote, "key");
constexpr int kRandomLow = paramIndex(BlockType::FxRandomNote, "low");
constexpr int kRandomHigh = paramIndex(BlockType::FxRandomNote, "high");
// q0..q11 and w0..w11 must be consecutive, because they are read as q0 or w0 plus a pitch-class
// offset of 0..11.
static_assert(paramIndex(BlockType::FxChord, "q11") == kChordQ0 + 11);
static_assert(paramIndex(BlockType::FxRandomNote, "w11") == kRandomW0 + 11);

// One note that should sound: the key it comes from and the semitones added to it.
struct Record {
    uint32_t input = 0;
    int note = -1;
    int channel = 0;
    // Semitones added by the random pick, the chord interval and the arpeggio octaves.
    double offset = 0.0;
    double bend = 0.0;
    // Points into arrNotes or at powerNote. The chord cache is written through it, so a record is
    // used only within the arrange call that built it.
    Block::ArrNote* source = nullptr; // the list entry (or the power note) it comes from
};

// Sort key for the arpeggio; the power note counts as key 60.
double pitchOf(const Record& r) { return (r.note < 0 ? kPowerNotePitch : r.note) + r.offset + r.bend; }

// Bend is left out of the comparison, so a bend change re-pitches a voice instead of replacing it.
bool sameNote(const Voice& v, const Record& r) {
    return v.input == r.input && v.note == r.note && v.channel == r.channel && v.offset == r.offset;
}

// The source's own transposition, for the chord's pitch class.
long ownTranspose(const Block& b) {
    switch (b.type) {
    // The rounded value is added to the root before taking the pitch class that selects the chord.
    case BlockType::SourceGranular: return roundWithin(b.params[kPlaybackRate], -1e6, 1e6, 0.0);
    case BlockType::SourceSample: return roundWithin(b.params[kPlaybackRate], -1e6, 1e6, 0.0);
    case BlockType::SourceTone: return roundWithin(b.params[kToneTranspose], -1e6, 1e6, 0.0);
    case BlockType::SourceWavetable: return roundWithin(b.params[kTableTranspose], -1e6, 1e6, 0.0);
    default: return 0;
    }
}

// Example: beat 2.5 at division 0.25 is slot 10. A division below 1/64 beat, or NaN, uses 1/64.
int64_t arpSlotAt(const Block& arp, double beat) {
    const double division = arp.params[kArpDivision];
    const double d = division >= kMinDivision ? division : kMinDivision; // also for NaN
    return dmath::truncToI64(std::floor(beat / d + kSlotEpsilon));
}

} // namespace

bool Engine::keysSetPitch(const Block& controller) const {
    if (controller.type == BlockType::InputStageIn) return outsideKeys.keysSetPitch;
    // A negative index means the controller never sets pitch.
    const int p = keysSetPitchParam(controller.type);
    return p >= 0 && controller.params[p] != 0.0;
}

// Scans the source's chain in order. A later block of a given type overrides an earlier one, and a
// slot outside any chain gets fx as default-built.
Engine::NoteFx Engine::noteFxFor(int slot) const {
    NoteFx fx;
    const int chain = chains.chainOf[slot];
    if (chain < 0) return fx;
    for (int i = 0; i < chains.chainLength[chain]; ++i) {
        const int s = chains.order[chains.chainStart[chain] + i];
        switch (blocks[s].type) {
        case BlockType::FxArpeggiator: fx.arpeggiator = s; break;
        case BlockType::FxChord: fx.chord = s; break;
        case BlockType::FxRandomNote: fx.randomNote = s; break;
        default: break;
        }
    }
    return fx;
}

// A source is arranged when any note effect is chained or a linked controller's keys set pitch.
bool Engine::wantsArranged(int slot) const {
    const NoteFx fx = noteFxFor(slot);
    if (fx.arpeggiator >= 0 || fx.chord >= 0 || fx.randomNote >= 0) return true;
    const ConnectionGraph::Row& row = graph.links[slot];
    for (int i = 0; i < activeCount; ++i) {
        const Block& c = blocks[active[i]];
        if (row[active[i]] && kindOf(c) == BlockKind::Controller && keysSetPitch(c)) return true;
    }
    return false;
}

// Any entry for the same note, channel and controller is removed first. A repeated key-on
// therefore moves that key to the newest place rather than doubling it, and a key-off just removes
// it.
void Engine::arrangedKey(int slot, const Block& controller, int note, int channel, bool on) {
    Block& b = blocks[slot];
    int kept = 0;
    for (int i = 0; i < b.arrNoteCount; ++i) {
        const Block::ArrNote& e = b.arrNotes[i];
        if (e.note == note && e.channel == channel && e.input == controller.id) continue;
        b.arrNotes[kept++] = e;
    }
    b.arrNoteCount = kept;
    const bool setsPitch = keysSetPitch(controller);
    if (on) {
        // When the list is full, entries shift left by one and index 0, the oldest, is dropped.
        if (b.arrNoteCount == Block::kMaxArrNotes) { // the oldest key goes
            std::copy(b.arrNotes.begin() + 1, b.arrNotes.end(), b.arrNotes.begin());
            --b.arrNoteCount;
        }
        Block::ArrNote entry;
        entry.note = static_cast<int16_t>(note);
        entry.channel = static_cast<int16_t>(channel);
        entry.input = controller.id;
        entry.keysSetPitch = setsPitch ? 1 : 0;
        entry.poly = polyOf(controller) ? 1 : 0;
        b.arrNotes[b.arrNoteCount++] = entry;
    }
    // fresh is set only for a key-on whose keys do not set pitch.
    arrange(slot, on && !setsPitch, true);
    updateNotePower(b);
}

int Engine::pickRandom(Block& randomNote, int fallbackNote) {
    const auto& p = randomNote.params;
    // The key is a pitch class 0..11 and weights are looked up relative to it, so with key 2, note
    // 62 reads w0.
    const int key = euclidMod(roundWithin(p[kRandomKey], -1e6, 1e6, 0.0), 12);
    long lo = roundWithin(p[kRandomLow], 24, 107, 24);
    long hi = roundWithin(p[kRandomHigh], 24, 107, 107);
    // lo and hi are held to 24..107 and swapped if reversed; NaN gives the full range.
    if (lo > hi) std::swap(lo, hi);
    const auto weight = [&](long n) { return within(p[kRandomW0 + euclidMod(n - key, 12)], 0.0, 1.0, 0.0); };
    double total = 0.0;
    for (long n = lo; n <= hi; ++n) total += weight(n);
    // When all weights are zero or NaN, the fallback is returned: the key's own note, or -1 for
    // the power note.
    if (!(total > 0.0)) return fallbackNote; // nothing drawn
    double r = total * randomNote.rng.nextDouble();
    long last = -1;
    for (long n = lo; n <= hi; ++n) {
        const double w = weight(n);
        if (!(w > 0.0)) continue;
        last = n;
        r -= w;
        if (r < 0.0) return static_cast<int>(n);
    }
    // Reached only when rounding leaves r at or above zero after the last weight; the last note
    // with positive weight takes it.
    return static_cast<int>(last);
}

// Builds the notes to sound as records: the keys, or the power note when there are no keys, then
// chord expansion, then one arpeggio pick. It then releases voices not among the first voiceCount
// records and starts the missing ones. fresh marks a new strike, and fromKey marks a call from a
// key change.
void Engine::arrange(int slot, bool fresh, bool fromKey) {
    Block& b = blocks[slot];

    bool anyKey = false; // a key that makes the source sound by itself
    for (int i = 0; i < b.arrNoteCount; ++i) anyKey = anyKey || b.arrNotes[i].keysSetPitch == 0;
    // With neither powered sound nor a self-sounding key, every voice stops and the power note is
    // forgotten, so the next activation picks it again.
    if (!b.sounding && !anyKey) {
        b.arrangeActive = 0;
        for (int v = 0; v < kVoicesPerBlock; ++v)
            if (b.voices[v].on) releaseVoice(slot, v);
        b.powerNoteValid = 0;
        updateNotePower(b);
        return;
    }
    const bool wasActive = b.arrangeActive != 0;
    b.arrangeActive = 1;
    const NoteFx fx = noteFxFor(slot);
    Block* random = fx.randomNote >= 0 ? &blocks[fx.randomNote] : nullptr;
    // Shows the pick's pitch class (0 when there is none) and counts the picks.
    const auto picked = [&](int pick) {
        random->readout[0] = pick < 0 ? 0.0f : static_cast<float>(euclidMod(pick, 12));
        random->readout[1] += 1.0f;
    };

    // The keys, the newest of a monophonic controller standing for all of its keys.
    std::array<Record, kMaxRecords> records;
    int n = 0;
    for (int i = 0; i < b.arrNoteCount; ++i) {
        Block::ArrNote& e = b.arrNotes[i];
        // Of a monophonic controller's self-sounding keys, only the newest survives. Later entries
        // are newer because keys are appended.
        if (!e.poly && !e.keysSetPitch) {
            bool newer = false;
            for (int j = i + 1; j < b.arrNoteCount && !newer; ++j)
                newer = b.arrNotes[j].input == e.input && !b.arrNotes[j].keysSetPitch;
            if (newer) continue;
        }
        Record r{e.input, e.note, e.channel, 0.0, e.bend, &e};
        if (random != nullptr) {
            // A key keeps its pick across calls. It is drawn again only when it has none, or when
            // a strike rather than a key triggers the call.
            if ((fresh && !fromKey) || e.randomPick < 0) {
                e.randomPick = static_cast<int16_t>(pickRandom(*random, e.note));
                picked(e.randomPick);
            }
            // The offset is the pick minus the note: key 60 picked as 67 sounds +7. A fallback
            // pick equals the note and adds nothing.
            r.offset = e.randomPick - e.note;
        }
        records[n++] = r;
    }
    // Without keys, the power note.
    if (n == 0) {
        if (!b.powerNoteValid) {
            b.powerNote = Block::ArrNote{};
            b.powerNote.note = -1;
        }
        if (random != nullptr && (fresh || !b.powerNoteValid)) {
            b.powerNote.randomPick = static_cast<int16_t>(pickRandom(*random, -1));
            picked(b.powerNote.randomPick);
        }
        b.powerNoteValid = 1;
        Record r{0, -1, 0, 0.0, 0.0, &b.powerNote};
        // A pick counts from the power note's own pitch.
        if (random != nullptr && b.powerNote.randomPick >= 0) r.offset = b.powerNote.randomPick - kPowerNotePitch;
        records[n++] = r;
    }

    // Chords: each note becomes the chord its pitch class calls for.
    if (fx.chord >= 0) {
        Block& chord = blocks[fx.chord];
        const auto& q = chord.params;
        const bool smooth = q[kChordSmooth] != 0.0;
        const int key = euclidMod(roundWithin(q[kChordKey], -1e6, 1e6, 0.0), 12);
        const long transpose = ownTranspose(b);
        std::array<Record, kMaxRecords> chorded;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const Record& r = records[i];
            const auto root = static_cast<int>(roundWithin((r.note < 0 ? kPowerNotePitch : r.note) + r.offset, -1e6, 1e6, 0.0));
            // The source's transposition is added before taking the pitch class: key 0, transpose
            // 0 and root 64 read q4.
            const int pc = euclidMod(transpose + root, 12);
            const int number = static_cast<int>(roundWithin(q[kChordQ0 + euclidMod(pc - key, 12)], 0, 7, 0));
            // The smooth and plain versions of a chord differ in key (number + 8), so switching
            // smooth rebuilds the cache.
            const auto cacheKey = static_cast<uint8_t>(number + (smooth ? 8 : 0));
            Block::ArrNote::ChordCache& cache = r.source->chord;
            // The cache is rebuilt, and the readouts and last chord updated, only when the root or
            // the chord key changes; repeated calls reuse it.
            if (cache.root != root || cache.key != cacheKey) {
                cache.root = static_cast<int16_t>(root);
                cache.key = cacheKey;
                cache.size = static_cast<uint8_t>(kChordSize[number]);
                cache.intervals = kChords[number];
                if (smooth && b.prevChordCount > 0) {
                    // Each interval after the root an octave lower when that lands
                    // nearer the last chord (a tie keeps it).
                    const auto nearest = [&](double pitch) {
                        double best = std::fabs(pitch - b.prevChord[0]);
                        for (int k = 1; k < b.prevChordCount; ++k) best = std::min(best, std::fabs(pitch - b.prevChord[k]));
                        return best;
                    };
                    for (int k = 1; k < cache.size; ++k) {
                        const int up = cache.intervals[k];
                        // Example: with last chord 60, 64, 67 and root 67 with interval 7, pitch
                        // 74 lies 7 from 67 but 62 lies 2 from 60, so the interval becomes -5.
                        if (nearest(root + up - 12.0) < nearest(root + up + 0.0))
                            cache.intervals[k] = static_cast<int8_t>(up - 12);
                    }
                }
                chord.readout[0] = static_cast<float>(pc);
                chord.readout[1] += 1.0f;
                // A lone root does not replace the last chord.
                if (cache.size >= 2) {
                    b.prevChordCount = cache.size;
                    for (int k = 0; k < cache.size; ++k) b.prevChord[k] = root + cache.intervals[k];
                }
            }
            for (int k = 0; k < cache.size && m < kMaxRecords; ++k) {
                Record c = r;
                c.offset += cache.intervals[k];
                chorded[m++] = c;
            }
        }
        records = chorded;
        n = m;
    }

    // Arpeggio: one note at a time, stepped by time, by the beat or by hits.
    if (fx.arpeggiator >= 0) {
        Block& arp = blocks[fx.arpeggiator];
        bool retrigger = false;
        // Per-hit mode steps and retriggers only on fresh strikes. In timed mode, the first
        // activation restarts at step 0 and anchors the beat slot, and later steps come only from
        // stepArps.
        if (arp.params[kArpPerHit] != 0.0) {
            if (fresh) {
                ++b.arpStep;
                b.arpRandom = arp.rng.nextU32();
                retrigger = true;
            }
        } else if (!wasActive) {
            b.arpStep = 0;
            // Set to -1 so the first stepArps tick counts as tick 0 of the period.
            b.arpTicks = -1;
            b.arpRandom = arp.rng.nextU32();
            b.arpSlot = arpSlotAt(arp, beat);
        } else if (steppingArps) {
            ++b.arpStep;
            b.arpRandom = arp.rng.nextU32();
            retrigger = true;
        }

        // Ascending pitch; equal pitches keep their order.
        for (int i = 1; i < n; ++i) {
            const Record r = records[i];
            int j = i;
            for (; j > 0 && pitchOf(records[j - 1]) > pitchOf(r); --j) records[j] = records[j - 1];
            records[j] = r;
        }
        // Octaves below 2 add no copies, and values above 3 are held at 3. Each copy round adds 12
        // semitones per octave.
        const long octaves = std::min<long>(roundWithin(arp.params[kArpOctaves], -1e6, 1e6, 1.0), kMaxOctaves);
        const int base = n;
        for (long o = 1; o < octaves; ++o) {
            for (int i = 0; i < base && n < kMaxRecords; ++i) {
                records[n] = records[i];
                records[n].offset += 12.0 * static_cast<double>(o);
                ++n;
            }
        }
        // Pattern 0 goes up, 1 goes down, and 2 goes up and down without repeating the ends (with
        // n 3: 0, 1, 2, 1). Patterns of 3 and above pick at random per step. n is at least 1,
        // since the power note stands in when there are no keys.
        const int s = std::max(b.arpStep, 0);
        const long pattern = roundWithin(arp.params[kArpPattern], -1e6, 1e6, 0.0);
        int pick = s % n;
        if (pattern == 1) {
            pick = n - 1 - s % n;
        } else if (pattern == 2 && n >= 2) {
            const int r = s % (2 * n - 2);
            pick = r < n ? r : 2 * n - 2 - r;
        } else if (pattern >= 3) {
            pick = static_cast<int>(b.arpRandom % static_cast<uint32_t>(n));
        }
        records[0] = records[pick];
        n = 1;
        // Releasing all voices makes the voice loop below restart the picked note even when it is
        // unchanged.
        if (retrigger)
            for (int v = 0; v < kVoicesPerBlock; ++v)
                if (b.voices[v].on) releaseVoice(slot, v);
    }

    // Voices: the first `count` notes sound, nothing else does.
    const int count = std::min(b.voiceCount, n);
    for (int v = 0; v < kVoicesPerBlock; ++v) {
        if (!b.voices[v].on) continue;
        bool wanted = false;
        for (int i = 0; i < count && !wanted; ++i) wanted = sameNote(b.voices[v], records[i]);
        if (!wanted) releaseVoice(slot, v);
    }
    // Voices follow the chain's envelope unless static power holds the source and no key sounds it
    // by itself.
    const bool chainEnvelope = b.staticPower == 0 || anyKey;
    for (int i = 0; i < count; ++i) {
        const Record& r = records[i];
        const auto find = [&] {
            for (int v = 0; v < kVoicesPerBlock; ++v)
                if (b.voices[v].on && sameNote(b.voices[v], r)) return v;
            return -1;
        };
        // A missing note starts a voice. The note is then searched for again, so that a voice
        // found with a changed bend is re-pitched.
        if (find() < 0) voiceOn(slot, r.input, r.note, true, 0.0, chainEnvelope, r.channel, r.offset);
        const int v = find();
        if (v >= 0 && b.voices[v].bend != r.bend) {
            b.voices[v].bend = r.bend;
            setPitch(slot, v, 0.0);
        }
    }
    updateNotePower(b);
}

// Each tick, advances the timed arpeggios of active arranged sources; per-hit arpeggios step in
// arrange instead.
void Engine::stepArps() {
    for (int i = 0; i < activeCount; ++i) {
        const int slot = active[i];
        Block& b = blocks[slot];
        if (!b.arranged || !b.arrangeActive) continue;
        const int a = noteFxFor(slot).arpeggiator;
        if (a < 0 || blocks[a].params[kArpPerHit] != 0.0) continue;
        const Block& arp = blocks[a];
        bool step = false;
        if (arp.params[kArpSync] != 0.0) {
            const int64_t s = arpSlotAt(arp, beat);
            if (s != b.arpSlot) {
                b.arpSlot = s;
                step = true;
            }
        } else {
            // At most 60 steps a second, at least one every 4 s.
            const double speed = within(arp.params[kArpSpeed], 0.25, 60.0, 0.25);
            // Example: speed 4 gives a period of 60 ticks, and speed 60 gives 4.
            const int period = std::max(1, static_cast<int>(std::lround(kTicksPerSecond / speed)));
            const int t = b.arpTicks + 1;
            if (t >= period) {
                b.arpTicks = 0;
                step = true;
            } else {
                b.arpTicks = t;
            }
        }
        if (!step) continue;
        // steppingArps tells arrange that this call is a step rather than a re-evaluation, so it
        // advances and retriggers.
        steppingArps = true;
        arrange(slot, false, false);
        steppingArps = false;
    }
}

} // namespace quillorn
