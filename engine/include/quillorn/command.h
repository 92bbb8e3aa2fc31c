// One engine command: everything that changes a running world from outside (add,
// move or remove a block, set a parameter, play a note, tempo, power, master gain,
// press, renew a link, reset), and much that one engine tells another.
//
// Commands reach an engine either through its 1024-slot queue (Engine::push, then
// applied at the next control-tick boundary once due) or at once through
// Engine::apply by whoever is the engine's consumer at that moment.
#pragma once

#include "quillorn/catalogue.h"

#include <cstdint>
#include <type_traits>

namespace quillorn {

// One cache line per command, so a queue slot never shares a line with its
// neighbour. Field meanings per kind:
//
//   kind            id                      x                     y                      param     value
//   AddBlock        new block id            position              position
//   RemoveBlock     block
//   MoveBlock       block                   position              position
//   SetParam        block                                                                index     new value
//   NoteOn          controller, or 0        channel                                      note      velocity
//   NoteOff         controller, or 0        channel                                      note
//   SetMaster                                                                                      master gain
//   Press           block                                                                          non-zero holds
//   NoteExpression  controller, or 0        channel               0 bend, 1 pressure,    note      amount
//                                                                 2 slide
//   Tempo                                   beat to set           non-zero re-anchors              bpm
//                                           (below 0: none)       the clock
//   WorldPower                              with value 0: non-zero                                 non-zero = on
//                                           keeps the particles
//   Relink          block A                                                                        id of block B
//   Reset           block, or 0 for every particle
//
// Note commands without an id address the input blocks of type `blockType` (or,
// with exceptBlockType, every input block of another type).
struct alignas(64) Command {
    enum class Type : uint8_t {
        AddBlock = 0,
        RemoveBlock = 1,
        MoveBlock = 2,
        SetParam = 3,
        NoteOn = 4,
        NoteOff = 5,
        SetMaster = 6,
        Press = 7,
        NoteExpression = 8,
        Tempo = 9,
        WorldPower = 10,
        Relink = 11,
        Reset = 12,
    };
    // Kinds above this are ignored.
    static constexpr uint8_t kLastType = static_cast<uint8_t>(Type::Reset);

    Type type = Type::AddBlock;
    uint32_t id = 0;                               // the block addressed; 0 = none
    gen::BlockType blockType = gen::BlockType::SourceAudioIn; // block to add, or inputs a note addresses
    double x = 0.0;
    double y = 0.0;
    uint8_t param = 0;                             // parameter index, or note number
    double value = 0.0;
    int64_t atSample = -1;                         // engine sample from which it is due; -1 = at once
    bool exceptBlockType = false;                  // notes: every input block whose type differs
};

static_assert(sizeof(Command) == 64);
static_assert(std::is_trivially_copyable_v<Command> && std::is_standard_layout_v<Command>);

} // namespace quillorn
