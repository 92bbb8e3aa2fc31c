// Host MIDI to the MIDI-controller blocks of the main world: one target, with its
// own MpeParser, per such block, at most eight. The processor syncs the targets
// with the engine at the start of every audio block and passes each MIDI event to
// every target in turn.
//
// Fixed arrays only: syncing and routing allocate nothing and take no lock. Audio
// thread only (constructed on the message thread before processing starts).
#pragma once

#include "MpeParser.h"

#include <array>
#include <cstdint>

namespace quillorn {

class Engine;

struct MidiRouter {
    static constexpr int kMaxTargets = 8;

    struct Target {
        uint32_t blockId = 0; // the controller block's engine id
        MpeParser parser{};
    };

    std::array<Target, kMaxTargets> targets{};
    int32_t count = 0; // targets in use

    // Rebuilds the targets from the engine's MIDI-controller blocks in slot order. A
    // block that had a target keeps that target's MIDI state (held notes, bends,
    // zones, ranges); its mode and member bend range follow the block's params.
    void sync(const Engine& engine);

    // One MIDI event to every target in turn.
    void handle(const uint8_t* data, int size, CommandSink& sink);

private:
    // Where sync builds the new targets; a copy of the old ones happens only when
    // the controller blocks changed.
    std::array<Target, kMaxTargets> building{};
};

} // namespace quillorn
