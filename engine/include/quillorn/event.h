// One entry of an engine's event log: a discrete happening (a particle emitted, a
// block struck, a voice opened or closed, a link made or broken, a logic decision)
// with the sample and tick at which it happened.
#pragma once

#include <cstdint>
#include <type_traits>

namespace quillorn {

struct Event {
    enum class Type : uint8_t {
        Emit = 0,       // a power source emitted a particle
        Hit = 1,        // a particle or beam struck a block (other: the laser, for a beam)
        Absorb = 2,     // a void or closed gate took a particle
        Expire = 3,     // kept for the page's numbering; the engine never logs it
        GateOn = 4,     // a block started sounding
        GateOff = 5,    // a block stopped sounding
        Connect = 6,    // a link was made (other: the linked block)
        Disconnect = 7, // a link was broken (other: the formerly linked block)
        Logic = 8,      // a logic block was struck, or a power block cut for a gap
        Pass = 9,       // a chance roll passed (right after its Logic)
        Block = 10,     // a chance roll failed (right after its Logic)
        Split = 11,     // a particle entered a prism and was split
    };

    int64_t sample = 0; // the engine's sample counter when logged
    uint32_t tick = 0;  // the engine's tick when logged
    Type type = Type::Emit;
    uint32_t block = 0; // id of the block the event is about
    uint32_t other = 0; // a second block id where the type has one, else 0
};

static_assert(std::is_trivially_copyable_v<Event>);

} // namespace quillorn
