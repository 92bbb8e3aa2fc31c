// Commands that add, remove, move, set or press one block.
#include "quillorn/engine.h"

#include "world/seeds.h"

namespace quillorn {

namespace {

using gen::BlockType;

// Indices into Block::params for the named parameter of the listed block types.
constexpr int kLaserAngle = 0;       // power.laser `angle`
constexpr int kReverse = 2;          // source.recorder, .sample, .sample-gen `reverse`
constexpr int kStartPosition = 3;    // ... `startPosition`
constexpr int kKeepParticles = 1;    // source.stage `keepParticles`

// Valid only for a type below gen::kBlockTypeCount, which applyAddBlock checks before it stores a
// type.
const gen::BlockInfo& infoOf(BlockType type) { return gen::kBlocks[static_cast<std::size_t>(type)]; }

bool readsSamples(BlockType t) {
    return t == BlockType::SourceRecorder || t == BlockType::SourceSample || t == BlockType::SourceSampleGen;
}

bool isNoteEffect(BlockType t) {
    return t == BlockType::FxArpeggiator || t == BlockType::FxChord || t == BlockType::FxRandomNote;
}

} // namespace

// A zero or already used id, a type outside the catalogue, or a world with no free slot makes the
// command do nothing. Otherwise the block takes the lowest free slot and gets its DSP resources
// before its first configuration. It then joins the end of the active list and has its links
// rebuilt.
void Engine::applyAddBlock(const Command& command) {
    // A type past the catalogue would read outside it; ids are non-zero and unique.
    if (static_cast<std::size_t>(command.blockType) >= gen::kBlockTypeCount) return;
    if (command.id == 0 || slotOf(command.id) >= 0) return;
    int slot = -1;
    for (int i = 0; i < kMaxBlocks; ++i) {
        if (!blocks[i].inUse) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return; // every slot taken

    Block& b = blocks[slot];
    // Clears whatever the slot's previous block left before the new fields are set.
    b.reset();
    b.inUse = true;
    b.id = command.id;
    b.type = command.blockType;
    b.x = command.x;
    b.y = command.y;
    b.serial = nextSerial++;
    b.createdAt = sampleCounter;
    const gen::BlockInfo& info = infoOf(b.type);
    // Only the type's first paramCount params get catalogue defaults; the rest keep what reset
    // left.
    for (int i = 0; i < info.paramCount; ++i) b.params[i] = info.params[i].defaultValue;
    // A laser's base angle starts at its default angle.
    if (b.type == BlockType::PowerLaser) b.baseAngle = b.params[kLaserAngle];
    b.emitTicks = 0;
    seeds::block(b.rng, b.id);

    b.dspSlot = -1;
    // When no DSP slot is free, acquireDsp leaves dspSlot at -1 and the block is still added.
    acquireDsp(b, slot);
    // 255 is the value changedParam holds outside applySetParam's single-parameter configureDsp
    // call.
    b.changedParam = 255;
    configureDsp(b);

    // New blocks go last, and removal keeps the order of the rest, so the active list stays in
    // order of adding.
    active[activeCount++] = static_cast<uint16_t>(slot);

    // The links from before the update, so onTopologyChanged can compare them with the new row.
    const ConnectionGraph::Row oldRow = graph.links[slot];
    graph.updateSlot(blocks, slot);
    onTopologyChanged(slot, oldRow);
}

void Engine::applyRemoveBlock(const Command& command) {
    const int slot = slotOf(command.id);
    if (slot < 0) return;
    Block& b = blocks[slot];
    const ConnectionGraph::Row oldRow = graph.links[slot];

    // One GateOff at most, however many voices are on.
    for (const Voice& v : b.voices) {
        if (v.on) {
            log(Event::Type::GateOff, b.id, 0);
            break;
        }
    }
    if (b.type == BlockType::PowerSoundLaser || b.type == BlockType::PowerLaser) releaseLaser(b);

    // Drops this slot's bit from the lit set of every active block, its own included.
    for (int i = 0; i < activeCount; ++i) blocks[active[i]].lit.reset(static_cast<std::size_t>(slot));
    // With inUse false, shouldConnect refuses every pair, so updateSlot below removes all of this
    // slot's links.
    b.inUse = false;
    // Close the gap in the active list; the others keep their order.
    int at = 0;
    for (int i = 0; i < activeCount; ++i)
        if (active[i] != slot) active[at++] = active[i];
    activeCount = at;

    // The removed block's id stays in its slot until the end, so its Disconnect
    // events can name it.
    graph.updateSlot(blocks, slot);
    onTopologyChanged(slot, oldRow);

    // releaseDsp switches on b.type, so it must run before reset clears the type.
    releaseDsp(b);
    b.reset();
}

void Engine::applyMoveBlock(const Command& command) {
    const int slot = slotOf(command.id);
    if (slot < 0) return;
    Block& b = blocks[slot];
    b.x = command.x;
    b.y = command.y;
    const ConnectionGraph::Row oldRow = graph.links[slot];
    // Topology listeners run only when moving added or dropped a link.
    if (graph.updateSlot(blocks, slot)) onTopologyChanged(slot, oldRow);
}

void Engine::applySetParam(const Command& command) {
    const int slot = slotOf(command.id);
    if (slot < 0) return;
    Block& b = blocks[slot];
    const int param = command.param;
    if (param >= infoOf(b.type).paramCount) return;

    // Compares truth values of the old and new setting before the store below. For example, 0 to
    // 0.5 counts as a toggle, but 1 to 0.5 does not.
    const bool reverseToggled =
        param == kReverse && readsSamples(b.type) && ((command.value != 0.0) != (b.params[kReverse] != 0.0));
    b.params[param] = command.value;
    // A parameter with its modulatedMask bit set also takes the value as its base value.
    if ((b.modulatedMask >> param) & 1u) b.baseValues[param] = command.value;
    if (b.type == BlockType::PowerLaser && param == kLaserAngle) b.baseAngle = command.value;

    // Playing the other way round starts the held voices again from the start.
    if (reverseToggled && b.sample.frames != 0) {
        for (Voice& v : b.voices) {
            if (!v.on) continue;
            // Start position times rate gives a frame index. For example, 0.5 × 48000 puts the
            // voice at frame 24000.
            v.samplePosition = b.params[kStartPosition] * b.sample.sampleRate;
            v.samplePlaying = 1;
            v.envelopeStage = 1;
        }
    }

    // Marks the one changed parameter only for this configureDsp call, then goes back to 255.
    b.changedParam = static_cast<uint8_t>(param);
    configureDsp(b);
    b.changedParam = 255;

    if (b.type == BlockType::PowerToggle) recomputeStaticPower();

    // A stopped stage world keeps or drops its particles at once.
    if (b.type == BlockType::SourceStage && param == kKeepParticles && b.sounding == 0 && b.dspSlot >= 0 &&
        b.dspSlot < kMaxStages && stages[b.dspSlot] != nullptr) {
        // The stopped stage's inner engine gets a WorldPower command whose x carries
        // keepsParticles. That value is also false while this engine is not running.
        Engine& inner = *stages[b.dspSlot];
        Command power;
        power.type = Command::Type::WorldPower;
        power.value = 0.0;
        power.x = keepsParticles(b) ? 1.0 : 0.0;
        power.atSample = -1;
        // Queued commands that are due run first, so the power change lands after them.
        inner.applyDueCommands();
        inner.apply(power);
    }

    // A note effect change re-arranges every block in its chain that is both arranged and
    // arrangeActive.
    if (isNoteEffect(b.type)) {
        const int chain = chains.chainOf[slot];
        if (chain >= 0) {
            const int start = chains.chainStart[chain];
            for (int i = start; i < start + chains.chainLength[chain]; ++i) {
                const int s = chains.order[i];
                if (blocks[s].inUse && blocks[s].arranged != 0 && blocks[s].arrangeActive != 0) arrange(s, false, false);
            }
        }
    }

    // A controller change refreshes the voices of each audio source it is linked to.
    if (infoOf(b.type).kind == gen::BlockKind::Controller) {
        for (int i = 0; i < activeCount; ++i) {
            const int s = active[i];
            if (graph.linked(slot, s) && infoOf(blocks[s].type).kind == gen::BlockKind::AudioSource) refreshVoices(s);
        }
    }
}

// Only audio and power sources take a press; any non-zero value holds it, and zero lets go.
void Engine::applyPress(const Command& command) {
    const int slot = slotOf(command.id);
    if (slot < 0) return;
    Block& b = blocks[slot];
    const gen::BlockKind kind = infoOf(b.type).kind;
    if (kind == gen::BlockKind::AudioSource || kind == gen::BlockKind::PowerSource)
        b.pressHold = command.value != 0.0 ? 1 : 0;
}

} // namespace quillorn
