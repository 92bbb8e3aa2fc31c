// One MIDI-controller block's view of host MIDI: notes held per channel, the last
// bend, pressure and slide of each channel, RPN selections, and MIDI Polyphonic
// Expression zones. It turns MIDI events into the engine commands NoteOn, NoteOff
// and NoteExpression addressed to its block, and hands each to a CommandSink.
//
// Plain state in fixed arrays: handling an event allocates nothing and takes no
// lock. Audio thread only.
//
//     parser.handle(bytes, size, sink); // NoteOn, NoteExpression... into sink.send
#pragma once

#include "quillorn/command.h"

#include <array>
#include <cstdint>

namespace quillorn {

// Where a parser's commands go. The processor applies each at once to the main
// engine; tests collect them.
class CommandSink {
public:
    virtual void send(const Command& command) = 0;

protected:
    ~CommandSink() = default;
};

struct MpeParser {
    static constexpr int kChannels = 16;
    static constexpr int kNotes = 128;
    static constexpr int kMaxMembers = 15;
    // Two zones together have at most this many member channels: channel 0 is the
    // lower zone's master, channel 15 the upper zone's.
    static constexpr int kZoneChannels = 14;

    // What one MIDI channel (0..15) remembers.
    struct Channel {
        std::array<bool, kNotes> held{};
        int32_t bend = 0;       // centred: MSB x 128 + LSB - 8192, -8192..8191
        double pressure = -1.0; // last channel pressure 0..1; -1: none
        double slide = -1.0;    // last CC 74 value 0..1; -1: none
        int32_t rpnMsb = 127;   // RPN selected by CC 101; 127: none
        int32_t rpnLsb = 127;   // RPN selected by CC 100; 127: none
    };

    bool mpe = false;               // MPE mode: the block's "mpe"
    double memberBendRange = 48.0;  // semitones: the block's "bendRange"
    double plainBendRange = 2.0;    // semitones outside MPE mode (RPN 0)
    uint32_t id = 0;                // the block the commands address
    gen::BlockType blockType = gen::BlockType::InputMidiController;
    std::array<Channel, kChannels> channels{};
    int32_t lowerMembers = 15;          // channels 1..lowerMembers; master channel 0
    int32_t upperMembers = 0;           // channels 15 - upperMembers..14; master channel 15
    double memberRangeOverride = -1.0;  // RPN 0 on a member channel in MPE mode; < 0: none
    double lowerMasterRange = 2.0;
    double upperMasterRange = 2.0;

    // Back to the MIDI defaults (channels, zones, override, master ranges); mode,
    // ranges taken from the block, id and block type stay.
    void reset();

    // One MIDI event of `size` bytes starting with its status byte. A 2-byte event
    // reads its second data byte as 0.
    void handle(const uint8_t* data, int size, CommandSink& sink);

    // The pitch offset in semitones that channel c's bends give its notes.
    double semitonesOf(int c) const;
    // Sends channel c's current bend to each note it holds, in note order.
    void bendNotes(int c, int64_t atSample, CommandSink& sink) const;

private:
    void noteOn(int c, int note, int velocity, CommandSink& sink);
    void noteOff(int c, int note, CommandSink& sink);
    void controlChange(int c, int cc, int value, CommandSink& sink);
    void dataEntry(int c, int value);
    void pitchBend(int c, int value, CommandSink& sink);
    // An expression (0 bend, 1 pressure, 2 slide) of every note held on c.
    void expressHeld(int c, int kind, double value, CommandSink& sink) const;
    Command command(Command::Type type, int c, int note, double value) const;
    Command expression(int c, int kind, int note, double value) const;
};

} // namespace quillorn
