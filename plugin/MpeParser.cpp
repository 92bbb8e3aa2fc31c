/*
 * Turns raw MIDI channel messages into engine commands for one controller block. handle decodes
 * the status byte and hands the event to the note, controller and bend handlers, which update the
 * per-channel state and the zone layout before sending. semitonesOf combines a channel's bend with
 * its zone master's, and bendNotes and expressHeld send one value to every note a channel holds.
 * Zones and ranges set by RPN data entry change how later bends are scaled, so each bend uses the
 * layout in force when it arrives.
 */
#include "MpeParser.h"

#include <algorithm>

namespace quillorn {
namespace {

// A 14-bit bend of 8192 is centre; dividing a centred bend by it gives about -1 to 1.
constexpr int kBendCentre = 8192;
constexpr int kLowerMaster = 0;
constexpr int kUpperMaster = 15;

// Expression kinds of NoteExpression's y.
constexpr int kBend = 0;
constexpr int kPressure = 1;
constexpr int kSlide = 2;

// Controllers the parser reads.
constexpr int kDataEntry = 6;
constexpr int kSlideCc = 74;
constexpr int kRpnLsb = 100;
constexpr int kRpnMsb = 101;
constexpr int kAllNotesOff = 123;

// Registered parameter numbers (MSB 0).
constexpr int kRpnBendRange = 0;
constexpr int kRpnMpeConfiguration = 6;

// Maps a 7-bit data byte to 0..1: 127 gives 1.0 and 64 about 0.504.
double unit(int value) { return static_cast<double>(value) / 127.0; }

} // namespace

void MpeParser::reset() {
    channels.fill(Channel{});
    lowerMembers = kMaxMembers;
    upperMembers = 0;
    memberRangeOverride = -1.0;
    lowerMasterRange = 2.0;
    upperMasterRange = 2.0;
}

Command MpeParser::command(Command::Type type, int c, int note, double value) const {
    Command out;
    out.type = type;
    out.id = id;
    out.blockType = blockType;
    // The channel travels in x and the note in param, so commands for one note number on two
    // channels differ.
    out.x = c;
    out.param = static_cast<uint8_t>(note);
    out.value = value;
    out.atSample = -1;
    return out;
}

Command MpeParser::expression(int c, int kind, int note, double value) const {
    Command out = command(Command::Type::NoteExpression, c, note, value);
    out.y = kind;
    return out;
}

double MpeParser::semitonesOf(int c) const {
    const auto bendOf = [this](int channel) {
        return static_cast<double>(channels[static_cast<std::size_t>(channel)].bend) / kBendCentre;
    };
    // Outside MPE each channel scales only its own bend: a bend of 4096 with plainBendRange 2
    // gives 1 semitone.
    if (!mpe) return bendOf(c) * plainBendRange;
    if (c == kLowerMaster && lowerMembers > 0) return bendOf(c) * lowerMasterRange;
    if (c == kUpperMaster && upperMembers > 0) return bendOf(c) * upperMasterRange;

    // A member uses the RPN override if one was set since the last MPE configuration, else the
    // block's bendRange, and then adds its master's bend. For example, a bend of 4096 at 48 plus a
    // lower master bend of -8192 at 2 gives 24 - 2 = 22 semitones.
    double semitones = bendOf(c) * (memberRangeOverride >= 0.0 ? memberRangeOverride : memberBendRange);
    // With upperMembers 3 the upper members are channels 12..14; a channel in neither zone gets
    // only its own bend.
    if (lowerMembers > 0 && c >= 1 && c <= lowerMembers)
        semitones += bendOf(kLowerMaster) * lowerMasterRange;
    else if (upperMembers > 0 && c >= kUpperMaster - upperMembers && c <= kUpperMaster - 1)
        semitones += bendOf(kUpperMaster) * upperMasterRange;
    return semitones;
}

void MpeParser::bendNotes(int c, int64_t atSample, CommandSink& sink) const {
    const double semitones = semitonesOf(c);
    const Channel& channel = channels[static_cast<std::size_t>(c)];
    for (int note = 0; note < kNotes; ++note) {
        if (!channel.held[static_cast<std::size_t>(note)]) continue;
        Command bend = expression(c, kBend, note, semitones);
        bend.atSample = atSample;
        sink.send(bend);
    }
}

void MpeParser::expressHeld(int c, int kind, double value, CommandSink& sink) const {
    const Channel& channel = channels[static_cast<std::size_t>(c)];
    for (int note = 0; note < kNotes; ++note)
        if (channel.held[static_cast<std::size_t>(note)]) sink.send(expression(c, kind, note, value));
}

void MpeParser::handle(const uint8_t* data, int size, CommandSink& sink) {
    // Fewer than two bytes cannot carry the first data byte, so the event is ignored.
    if (data == nullptr || size < 2) return;
    const int status = data[0];
    // Status bytes above 0xEF are system messages and carry no channel.
    if (status < 0x80 || status > 0xEF) return; // channel messages only
    const int c = status & 0x0F;
    // Masking to seven bits keeps note numbers inside held's 128 entries.
    const int d1 = data[1] & 0x7F;
    const int d2 = size >= 3 ? data[2] & 0x7F : 0;
    Channel& channel = channels[static_cast<std::size_t>(c)];

    switch (status & 0xF0) {
    case 0x90:
        if (d2 > 0)
            noteOn(c, d1, d2, sink);
        else
            noteOff(c, d1, sink);
        break;
    case 0x80: noteOff(c, d1, sink); break;
    case 0xA0: // polyphonic aftertouch: passed on, not stored
        if (mpe && channel.held[static_cast<std::size_t>(d1)]) sink.send(expression(c, kPressure, d1, unit(d2)));
        break;
    case 0xB0: controlChange(c, d1, d2, sink); break;
    // Channel pressure has one data byte, hence d1; it is stored so that notes started later begin
    // from it.
    case 0xD0:
        if (mpe) {
            channel.pressure = unit(d1);
            expressHeld(c, kPressure, channel.pressure, sink);
        }
        break;
    // Bend data comes LSB first: d1 0 and d2 64 give 0 (centre), and d1 127 and d2 127 give 8191.
    case 0xE0: pitchBend(c, d2 * 128 + d1 - kBendCentre, sink); break;
    default: break; // program change
    }
}

void MpeParser::noteOn(int c, int note, int velocity, CommandSink& sink) {
    Channel& channel = channels[static_cast<std::size_t>(c)];
    // The note is marked held so that later bends, pressure and slide on this channel reach it.
    channel.held[static_cast<std::size_t>(note)] = true;
    sink.send(command(Command::Type::NoteOn, c, note, unit(velocity)));
    const double semitones = semitonesOf(c);
    if (!mpe) {
        // Outside MPE a new note gets a bend command only when the channel is off centre.
        if (semitones != 0.0) sink.send(expression(c, kBend, note, semitones));
        return;
    }
    // A new MPE note starts from its channel's whole expression.
    sink.send(expression(c, kBend, note, semitones));
    // Pressure and slide are sent only once the channel has had a value (not -1).
    if (channel.pressure >= 0.0) sink.send(expression(c, kPressure, note, channel.pressure));
    if (channel.slide >= 0.0) sink.send(expression(c, kSlide, note, channel.slide));
}

void MpeParser::noteOff(int c, int note, CommandSink& sink) {
    Channel& channel = channels[static_cast<std::size_t>(c)];
    channel.held[static_cast<std::size_t>(note)] = false;
    // Pressure is forgotten when the channel's last note ends, so the next note does not start
    // with stale pressure; slide is kept.
    if (std::none_of(channel.held.begin(), channel.held.end(), [](bool held) { return held; }))
        channel.pressure = -1.0;
    // Sent held or not: the engine may hold a note this parser never saw start.
    sink.send(command(Command::Type::NoteOff, c, note, 0.0));
}

void MpeParser::controlChange(int c, int cc, int value, CommandSink& sink) {
    Channel& channel = channels[static_cast<std::size_t>(c)];
    switch (cc) {
    case kSlideCc:
        if (mpe) {
            channel.slide = unit(value);
            expressHeld(c, kSlide, channel.slide, sink);
        }
        break;
    case kAllNotesOff:
        // All Notes Off ends only the notes this parser holds on that channel, each with its own
        // NoteOff; pressure and slide stay.
        for (int note = 0; note < kNotes; ++note) {
            if (!channel.held[static_cast<std::size_t>(note)]) continue;
            channel.held[static_cast<std::size_t>(note)] = false;
            sink.send(command(Command::Type::NoteOff, c, note, 0.0));
        }
        break;
    case kRpnMsb: channel.rpnMsb = value; break;
    case kRpnLsb: channel.rpnLsb = value; break;
    case kDataEntry: dataEntry(c, value); break;
    default: break;
    }
}

void MpeParser::dataEntry(int c, int value) {
    const Channel& channel = channels[static_cast<std::size_t>(c)];
    // Data entry acts only while an RPN with MSB 0 is selected; the default 127 selects none, so a
    // stray CC 6 does nothing. Only the data MSB is read, so ranges are whole semitones.
    if (channel.rpnMsb != 0) return;
    if (channel.rpnLsb == kRpnBendRange) {
        if (!mpe)
            plainBendRange = value;
        else if (c == kLowerMaster && lowerMembers > 0)
            lowerMasterRange = value;
        else if (c == kUpperMaster && upperMembers > 0)
            upperMasterRange = value;
        else
            memberRangeOverride = value;
        return;
    }
    if (channel.rpnLsb != kRpnMpeConfiguration) return;
    // MPE configuration on a master channel sets that zone's size; the other zone
    // gives up channels so that no member channel belongs to both.
    const int members = std::min(value, kMaxMembers);
    // If the lower master asks for 10 members, room is 14 - 10 = 4, so an upper zone of 6 shrinks
    // to 4 (channels 11..14). A value of 15 leaves room 0.
    const int room = std::max(0, kZoneChannels - members);
    if (c == kLowerMaster) {
        lowerMembers = members;
        upperMembers = std::min(upperMembers, room);
        // A new layout resets that zone's master range to 2 and clears the member override.
        lowerMasterRange = 2.0;
        memberRangeOverride = -1.0;
    } else if (c == kUpperMaster) {
        upperMembers = members;
        lowerMembers = std::min(lowerMembers, room);
        upperMasterRange = 2.0;
        memberRangeOverride = -1.0;
    }
}

void MpeParser::pitchBend(int c, int bend, CommandSink& sink) {
    // The bend is stored first, so semitonesOf sees it for every channel the zone resends.
    channels[static_cast<std::size_t>(c)].bend = bend;
    if (mpe && c == kLowerMaster && lowerMembers > 0) {
        // A master bend moves the whole zone: its members, then the master.
        for (int member = 1; member <= lowerMembers; ++member) bendNotes(member, -1, sink);
        bendNotes(kLowerMaster, -1, sink);
    } else if (mpe && c == kUpperMaster && upperMembers > 0) {
        // Upper members are walked from channel 14 down to the zone's lowest member.
        for (int member = kUpperMaster - 1; member >= kUpperMaster - upperMembers; --member)
            bendNotes(member, -1, sink);
        bendNotes(kUpperMaster, -1, sink);
    } else {
        bendNotes(c, -1, sink);
    }
}

} // namespace quillorn
