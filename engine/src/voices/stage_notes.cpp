// Notes forwarded from controllers into stage worlds, and the keyboard settings a
// stage world's input.stage-in blocks take from outside.
#include "quillorn/engine.h"

#include "voices/note_rules.h"

#include <algorithm>

namespace quillorn {

using namespace notes;

namespace {

constexpr double kMaxTranspose = 1e6; // octaves beyond the slider are held here

// NoteOff for a forwarded note, to every controller inside the stage.
Command forwardedRelease(const Engine::StageNote& entry) {
    Command off;
    off.type = Command::Type::NoteOff;
    off.id = 0;
    off.blockType = BlockType::SourceStage;
    off.exceptBlockType = true;
    off.x = entry.channel;
    off.param = entry.forwardedNote;
    off.value = 0.0;
    off.atSample = -1;
    return off;
}

} // namespace

// Returns without forwarding when the stage block has no slot in range or no inner engine. Entries
// are keyed by controller id, the incoming note and the channel. A NoteOn records the transposed
// note, and any other command reuses that stored note so its release reaches the same inner key.
// Due commands of the inner engine are applied first, so the forwarded command lands after them.
void Engine::forwardToStage(const Block& stageBlock, const Block& controller, const Command& command) {
    const int stageSlot = stageBlock.dspSlot;
    if (stageSlot < 0 || stageSlot >= kMaxStages || stages[stageSlot] == nullptr) return;
    Engine& inner = *stages[stageSlot];
    auto& table = stageNotes[stageSlot];
    int32_t& count = stageNoteCount[stageSlot];

    // Every controller inside hears it, except those of the incoming type when they
    // heard the incoming command directly already.
    Command forwarded = command;
    forwarded.id = 0;
    // With exceptBlockType set, blockType names the one type that is skipped. A command aimed at a
    // block id, or one that already skipped a type, skips only stage sources. Otherwise the
    // incoming type is skipped.
    forwarded.blockType = command.id != 0 || command.exceptBlockType ? BlockType::SourceStage : command.blockType;
    forwarded.exceptBlockType = true;
    forwarded.atSample = -1;

    // Example: x = 17.9 truncates to 17 and clamps to 15; x = -3 becomes channel 0.
    const int channel = std::clamp(dmath::truncToI32(command.x), 0, 15);
    const uint8_t note = command.param;
    int found = -1;
    // A linear search; found stays -1 when no entry matches.
    for (int i = 0; i < count && found < 0; ++i)
        if (table[i].controller == controller.id && table[i].note == note && table[i].channel == channel) found = i;

    if (command.type == Command::Type::NoteOn) {
        // Stage-in controllers never transpose. For the others, the transpose parameter counts
        // whole octaves: note 60 with transpose 2 becomes 84, and transpose 6 gives 132, which
        // clamps to 127.
        const long octaves =
            controller.type == BlockType::InputStageIn
                ? 0
                : roundWithin(controller.params[kTranspose], -kMaxTranspose, kMaxTranspose, 0.0);
        const auto shifted = static_cast<uint8_t>(std::clamp<long>(note + octaves * 12, 0, 127));
        if (found < 0) {
            // A repeated NoteOn for a key already in the table reuses its entry, so a full table
            // only refuses new keys.
            if (count == kStageNoteCapacity) return; // full: not forwarded
            found = count++;
        }
        table[found] = {controller.id, note, static_cast<uint8_t>(channel), shifted};
        forwarded.param = shifted;
        // Each NoteOn hands the inner engine this controller's glide, polyphony and keysSetPitch.
        inner.setOutsideKeys({glideOf(controller), polyOf(controller), keysSetPitch(controller)});
    } else {
        if (found < 0) return; // never forwarded, or already released
        forwarded.param = table[found].forwardedNote;
        // Removal swaps the last entry into the gap, so the table keeps no order. Commands other
        // than NoteOn and NoteOff leave the entry in place.
        if (command.type == Command::Type::NoteOff) table[found] = table[--count];
    }
    inner.applyDueCommands();
    inner.apply(forwarded);
}

// For every active stage block, entries whose controller is gone or no longer linked are dropped.
// Each drop sends a NoteOff into the stage's engine. A dropped entry is replaced by the last one,
// so e does not advance until that swapped-in entry has been checked. The entry is removed even
// when the stage has no inner engine.
void Engine::releaseStageNotes() {
    for (int i = 0; i < activeCount; ++i) {
        const int slot = active[i];
        const Block& s = blocks[slot];
        if (s.type != BlockType::SourceStage || s.dspSlot < 0 || s.dspSlot >= kMaxStages) continue;
        auto& table = stageNotes[s.dspSlot];
        int32_t& count = stageNoteCount[s.dspSlot];
        for (int e = 0; e < count;) {
            const int c = slotOf(table[e].controller);
            if (c >= 0 && graph.linked(slot, c)) {
                ++e;
                continue;
            }
            const Command off = forwardedRelease(table[e]);
            table[e] = table[--count];
            if (Engine* inner = stages[s.dspSlot]) {
                inner->applyDueCommands();
                inner->apply(off);
            }
        }
    }
}

void Engine::setOutsideKeys(const OutsideKeys& keys) {
    // A glide change alone is stored but does not refresh any voice.
    const bool changed = keys.polyphonic != outsideKeys.polyphonic || keys.keysSetPitch != outsideKeys.keysSetPitch;
    outsideKeys = keys;
    if (!changed) return;
    for (int i = 0; i < activeCount; ++i) refreshVoices(active[i]);
}

} // namespace quillorn
