// One MIDI-controller block's parser on its own: MIDI events in, engine commands
// out, collected by a sink instead of an engine.
#include "MpeParser.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace quillorn::test {
namespace {

using Type = Command::Type;

// Keeps every command the parser sends, in order, so it can be compared with a step's expected
// list.
struct Recorder final : CommandSink {
    std::vector<Command> sent;
    void send(const Command& command) override { sent.push_back(command); }
};

// What a command says, in the fields the parser fills.
struct Sent {
    Type type;
    int channel;
    int kind; // NoteExpression: 0 bend, 1 pressure, 2 slide
    int note;
    double value;

    bool operator==(const Sent&) const = default;
};

// Prints a Sent so a failed comparison is readable. names is indexed by the command type's numeric
// value, so its order has to follow the enum's order.
std::ostream& operator<<(std::ostream& out, const Sent& s) {
    static const char* const names[] = {"AddBlock", "RemoveBlock", "MoveBlock",      "SetParam", "NoteOn",
                                        "NoteOff",  "SetMaster",   "Press",          "NoteExpression",
                                        "Tempo",    "WorldPower",  "Relink",         "Reset"};
    return out << names[static_cast<int>(s.type)] << "{ch " << s.channel << ", y " << s.kind << ", note " << s.note
               << ", value " << s.value << "}";
}

// Velocity is sent as a fraction of 127, so 127 gives 1.0 and 64 gives 64.0 / 127.0.
Sent on(int c, int note, double value) { return {Type::NoteOn, c, 0, note, value}; }
Sent off(int c, int note) { return {Type::NoteOff, c, 0, note, 0.0}; }
// The three expression kinds share the NoteExpression type and differ only in kind: 0 bend, 1
// pressure, 2 slide.
Sent bend(int c, int note, double semitones) { return {Type::NoteExpression, c, 0, note, semitones}; }
Sent pressure(int c, int note, double value) { return {Type::NoteExpression, c, 1, note, value}; }
Sent slide(int c, int note, double value) { return {Type::NoteExpression, c, 2, note, value}; }

using Bytes = std::vector<uint8_t>;

// Short forms of MIDI events on channel c (0..15).
Bytes noteOn(int c, int note, int velocity) { return {uint8_t(0x90 | c), uint8_t(note), uint8_t(velocity)}; }
Bytes noteOff(int c, int note) { return {uint8_t(0x80 | c), uint8_t(note), 0}; }
Bytes cc(int c, int number, int value) { return {uint8_t(0xB0 | c), uint8_t(number), uint8_t(value)}; }
// Turns a centred bend (-8192..8191) into a 14-bit raw value split into seven-bit low and high
// bytes. For 8191 the raw value is 16383, giving 0x7F, 0x7F; for -8192 it is 0, giving 0, 0.
Bytes pitchBend(int c, int centred) {
    const int raw = centred + 8192;
    return {uint8_t(0xE0 | c), uint8_t(raw & 0x7F), uint8_t(raw >> 7)};
}
Bytes channelPressure(int c, int value) { return {uint8_t(0xD0 | c), uint8_t(value)}; }
Bytes polyPressure(int c, int note, int value) { return {uint8_t(0xA0 | c), uint8_t(note), uint8_t(value)}; }
// Registered parameter `number` set to `value` by CC 101, CC 100 and data entry.
std::vector<Bytes> rpn(int c, int number, int value) { return {cc(c, 101, 0), cc(c, 100, number), cc(c, 6, value)}; }

// A full-up raw bend of 8191 out of 8192 steps, times the default range of 2.
constexpr double kJustUnderTwo = 8191.0 / 8192.0 * 2.0; // 1.999755859375

// One step: events fed in, and the commands they must give, in order.
struct Step {
    std::vector<Bytes> events;
    std::vector<Sent> expected;
};

struct Case {
    std::string name;
    bool mpe;
    std::vector<Step> steps;
};

// Names each case by its name in the test output.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MpeParserTable : public testing::TestWithParam<Case> {};

// Each step uses a new recorder, so it checks only that step's commands. The parser keeps its
// state from one step to the next. Every command must carry block 77, the controller block type
// and atSample -1.
TEST_P(MpeParserTable, EventsGiveTheirCommands) {
    MpeParser parser;
    parser.id = 77;
    parser.mpe = GetParam().mpe;
    int stepNumber = 0;
    for (const Step& step : GetParam().steps) {
        Recorder recorder;
        for (const Bytes& event : step.events)
            parser.handle(event.data(), static_cast<int>(event.size()), recorder);
        std::vector<Sent> got;
        for (const Command& c : recorder.sent) {
            EXPECT_EQ(c.id, 77u);
            EXPECT_EQ(c.blockType, gen::BlockType::InputMidiController);
            EXPECT_EQ(c.atSample, -1);
            EXPECT_FALSE(c.exceptBlockType);
            // The parser puts the channel in x, the expression kind in y and the note in param, so
            // they are read back into a Sent in that order.
            got.push_back({c.type, static_cast<int>(c.x), static_cast<int>(c.y), c.param, c.value});
        }
        EXPECT_EQ(got, step.expected) << "step " << stepNumber;
        ++stepNumber;
    }
}

// Joins event lists in order, so an RPN sequence can sit among single events.
std::vector<Bytes> join(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Worked bends from the expected values. A plain bend of -8192 under an RPN 0 range of 12 gives
// -12. A lower master bend of -4096 with range 2 gives -1.0. A member's -8192 gives -48 plus the
// master's kJustUnderTwo. In BendRangesByRpnZero, master range 12 makes 4096 a share of 6, and
// member range 24 makes -8192 give -24, for -18 in all. After the configuration message the same
// bends give -48 plus 1, so both ranges are back at 48 and 2. The masked bytes 0xBC and 0xFF read
// as note 60 and velocity 127.
INSTANTIATE_TEST_SUITE_P(
    Midi, MpeParserTable,
    testing::Values(
        Case{"PlainBendOfAHeldNote",
             false,
             {{{noteOn(0, 60, 127)}, {on(0, 60, 1.0)}},
              {{pitchBend(0, 8191)}, {bend(0, 60, kJustUnderTwo)}},
              // A note started under a bend gets it; without one it gets none.
              {{noteOn(0, 62, 127)}, {on(0, 62, 1.0), bend(0, 62, kJustUnderTwo)}},
              {{pitchBend(0, 0), noteOn(0, 64, 64)}, {bend(0, 60, 0.0), bend(0, 62, 0.0), on(0, 64, 64.0 / 127.0)}}}},
        Case{"PlainModeIgnoresExpression",
             false,
             {{{noteOn(2, 60, 100), channelPressure(2, 100), polyPressure(2, 60, 100), cc(2, 74, 100)},
               {on(2, 60, 100.0 / 127.0)}}}},
        Case{"PlainBendRangeFromRpnZero",
             false,
             {{join({{noteOn(0, 60, 127)}, rpn(0, 0, 12), {pitchBend(0, -8192)}}), {on(0, 60, 1.0), bend(0, 60, -12.0)}}}},
        Case{"NoteOffsAndTheirForms",
             false,
             {// Sent held or not; velocity 0 and a two-byte note on are note offs.
              {{noteOff(4, 50), noteOn(4, 51, 0), Bytes{0x94, 52}, Bytes{0x84, 53}},
               {off(4, 50), off(4, 51), off(4, 52), off(4, 53)}}}},
        Case{"WhatIsIgnored",
             true,
             {{{Bytes{0xF8, 0x00}, Bytes{0x90}, Bytes{0x3C, 0x40, 0x40}, Bytes{0xC0, 0x05}, Bytes{0xFF, 1, 2},
                cc(0, 6, 40), cc(0, 1, 64)},
               {}},
              // Data bytes are masked to seven bits.
              {{Bytes{0x91, 0xBC, 0xFF}}, {on(1, 60, 1.0), bend(1, 60, 0.0)}}}},
        Case{"MemberNoteTakesTheMasterBend",
             true,
             {{{pitchBend(0, 8191)}, {}},
              {{noteOn(3, 60, 127)}, {on(3, 60, 1.0), bend(3, 60, kJustUnderTwo)}},
              {{pitchBend(3, -8192)}, {bend(3, 60, -48.0 + kJustUnderTwo)}}}},
        Case{"MasterBendMovesTheWholeLowerZone",
             true,
             {{{noteOn(1, 60, 127), noteOn(3, 61, 127), noteOn(15, 62, 127), noteOn(0, 63, 127)},
               {on(1, 60, 1.0), bend(1, 60, 0.0), on(3, 61, 1.0), bend(3, 61, 0.0), on(15, 62, 1.0), bend(15, 62, 0.0),
                on(0, 63, 1.0), bend(0, 63, 0.0)}},
              {{pitchBend(0, -4096)},
               {bend(1, 60, -1.0), bend(3, 61, -1.0), bend(15, 62, -1.0), bend(0, 63, -1.0)}}}},
        Case{"UpperZoneTakesItsChannelsFromTheLower",
             true,
             {{rpn(15, 6, 8), {}},
              // Channel 7 is the upper zone's lowest member, channel 6 the lower
              // zone's highest: no channel belongs to both.
              {{pitchBend(15, 4096), pitchBend(0, -4096), noteOn(7, 60, 127), noteOn(6, 61, 127)},
               {on(7, 60, 1.0), bend(7, 60, 1.0), on(6, 61, 1.0), bend(6, 61, -1.0)}},
              // An upper master bend: members 14 down to 7, then the master.
              {{noteOn(14, 62, 127), noteOn(15, 63, 127)},
               {on(14, 62, 1.0), bend(14, 62, 1.0), on(15, 63, 1.0), bend(15, 63, 1.0)}},
              {{pitchBend(15, 0)}, {bend(14, 62, 0.0), bend(7, 60, 0.0), bend(15, 63, 0.0)}}}},
        Case{"LowerZoneOff",
             true,
             {// Channel 0 is then a plain member: the member range, no master share.
              {join({rpn(0, 6, 0), {noteOn(0, 60, 127), pitchBend(0, 8191)}}),
               {on(0, 60, 1.0), bend(0, 60, 0.0), bend(0, 60, 8191.0 / 8192.0 * 48.0)}}}},
        Case{"BendRangesByRpnZero",
             true,
             {{join({rpn(0, 0, 12), rpn(5, 0, 24), {pitchBend(0, 4096), pitchBend(5, -8192), noteOn(5, 60, 127)}}),
               {on(5, 60, 1.0), bend(5, 60, -24.0 + 6.0)}},
              // The MPE configuration message puts the member range back.
              {join({rpn(0, 6, 15), {pitchBend(5, -8192)}}), {bend(5, 60, -48.0 + 1.0)}}}},
        Case{"PressureEndsWithTheChannelsLastNote",
             true,
             {{{noteOn(2, 60, 127), channelPressure(2, 127), cc(2, 74, 0)},
               {on(2, 60, 1.0), bend(2, 60, 0.0), pressure(2, 60, 1.0), slide(2, 60, 0.0)}},
              {{noteOn(2, 61, 127)}, {on(2, 61, 1.0), bend(2, 61, 0.0), pressure(2, 61, 1.0), slide(2, 61, 0.0)}},
              {{noteOff(2, 60), noteOff(2, 61)}, {off(2, 60), off(2, 61)}},
              // No pressure until new pressure arrives; the slide stays.
              {{noteOn(2, 62, 127)}, {on(2, 62, 1.0), bend(2, 62, 0.0), slide(2, 62, 0.0)}}}},
        Case{"AftertouchOnlyForHeldNotes",
             true,
             {{{noteOn(1, 60, 127), polyPressure(1, 60, 127), polyPressure(1, 61, 127)},
               {on(1, 60, 1.0), bend(1, 60, 0.0), pressure(1, 60, 1.0)}},
              // Poly aftertouch is passed on, not kept for later notes.
              {{noteOn(1, 62, 127)}, {on(1, 62, 1.0), bend(1, 62, 0.0)}}}},
        Case{"AllNotesOffOnOneChannel",
             true,
             {{{noteOn(5, 64, 127), noteOn(5, 60, 127), noteOn(6, 60, 127)},
               {on(5, 64, 1.0), bend(5, 64, 0.0), on(5, 60, 1.0), bend(5, 60, 0.0), on(6, 60, 1.0), bend(6, 60, 0.0)}},
              {{cc(5, 123, 0)}, {off(5, 60), off(5, 64)}},
              {{cc(5, 123, 0)}, {}}}},
        Case{"DataEntryNeedsARegisteredParameter",
             false,
             {{join({{noteOn(0, 60, 127), cc(0, 6, 12)}, rpn(0, 1, 12), {cc(0, 101, 127), cc(0, 6, 12), pitchBend(0, -8192)}}),
               {on(0, 60, 1.0), bend(0, 60, -2.0)}}}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Each row sends MPE configuration messages (RPN 6 on a channel) in order, then checks the zone
// sizes they leave. No configuration sends a command.
TEST(MpeParser, ZoneSizes) {
    struct Row {
        std::vector<std::pair<int, int>> configurations; // (master channel, members)
        int lower;
        int upper;
    };
    // An upper zone of 8 takes channels 14 down to 7, so the lower zone shrinks from 15 to 6 and
    // ends at channel 6. A later lower zone of 10 takes channels 1 to 10 and leaves the upper zone
    // 4. A count of 127 is held to 15, which leaves no upper zone. Channel 7 is neither master, so
    // it changes nothing.
    const Row rows[] = {
        {{}, 15, 0},
        {{{15, 8}}, 6, 8},
        {{{0, 6}, {15, 8}}, 6, 8},  // already apart: nothing shrinks
        {{{15, 8}, {0, 10}}, 10, 4},
        {{{15, 15}}, 0, 15},
        {{{15, 3}, {0, 127}}, 15, 0},
        {{{0, 0}}, 0, 0},
        {{{7, 3}}, 15, 0}, // not a master channel
    };
    for (const Row& row : rows) {
        MpeParser parser;
        Recorder recorder;
        for (const auto& [channel, members] : row.configurations)
            for (const Bytes& event : rpn(channel, 6, members))
                parser.handle(event.data(), static_cast<int>(event.size()), recorder);
        EXPECT_EQ(parser.lowerMembers, row.lower) << testing::PrintToString(row.configurations);
        EXPECT_EQ(parser.upperMembers, row.upper) << testing::PrintToString(row.configurations);
        // Whatever the order of the messages, the members of both zones fit within 15 channels.
        EXPECT_LE(parser.lowerMembers + parser.upperMembers, 15);
        EXPECT_TRUE(recorder.sent.empty());
    }
}

// Puts the parser in MPE with a member range of 24 and id 9. It then fills note, bend, pressure,
// zone and RPN range state from MIDI, so reset can be checked against both kinds of state.
TEST(MpeParser, ResetKeepsWhatTheBlockSets) {
    MpeParser parser;
    parser.mpe = true;
    parser.memberBendRange = 24.0;
    parser.id = 9;
    Recorder recorder;
    for (const Bytes& event : join({{noteOn(3, 60, 127), pitchBend(3, 100), channelPressure(3, 5)}, rpn(15, 6, 4),
                                    rpn(3, 0, 12)}))
        parser.handle(event.data(), static_cast<int>(event.size()), recorder);
    // Reset keeps mpe, memberBendRange and id, which the block sets, and returns the zones to 15
    // lower and 0 upper.
    parser.reset();
    EXPECT_TRUE(parser.mpe);
    EXPECT_EQ(parser.memberBendRange, 24.0);
    EXPECT_EQ(parser.id, 9u);
    EXPECT_EQ(parser.lowerMembers, 15);
    EXPECT_EQ(parser.upperMembers, 0);
    // The member range that RPN 0 set on channel 3 goes back to -1.
    EXPECT_EQ(parser.memberRangeOverride, -1.0);
    EXPECT_FALSE(parser.channels[3].held[60]);
    EXPECT_EQ(parser.channels[3].bend, 0);
    // Pressure returns to -1 rather than 0, so a later note on channel 3 is not sent the old
    // pressure.
    EXPECT_EQ(parser.channels[3].pressure, -1.0);
    // 127 is the MIDI null value for an RPN number, so data entry after reset changes nothing
    // until a parameter is selected again.
    EXPECT_EQ(parser.channels[15].rpnLsb, 127);
}

} // namespace
} // namespace quillorn::test
