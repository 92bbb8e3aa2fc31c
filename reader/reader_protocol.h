// What the sample reader program (quillorn-sample-reader) and the programs that use
// it say to each other.
//
// The program serves one process: it is exec'd by that process with one end of a
// socket pair (SOCK_SEQPACKET) as descriptor 3, and forks one short-lived reader
// for each request that arrives there. A request carries the bytes to read (a
// regular file, or a memory file holding a download) and the write end of a pipe;
// the reply carries a pidfd of the reader, by which the asking process kills it.
// The reader writes its results into the pipe:
//
//   [Ends]     the file's size and its two end pieces, when asked for (the file's
//              fingerprint: the asking process never reads the file itself)
//   Head       what decoding gave: an outcome and, for Decoded, the channels, rate
//              and frame count of the audio that follows; for Refused, the length
//              of the text that follows, what the file's headers claimed
//   frames     channel 0's frames, then channel 1's, as 32-bit floats
//   Done
//
// Everything in the pipe is outside input to the asking process: a reader runs a
// third party's parsers on outside bytes and may have been turned. All numbers are
// in the host's byte order (both sides are the same machine).
#pragma once

#include "helper_program.h"
#include "sample_decoder.h"

#include <cstddef>
#include <cstdint>

namespace quillorn::reader {

// The descriptor the program finds its control socket on (as every helper program
// does).
inline constexpr int kControlFd = helper::kChannelFd;
// Where a forked reader finds its input and its result pipe.
inline constexpr int kInputFd = 3;
inline constexpr int kOutputFd = 4;

// Bytes hashed at each end of a file for its fingerprint.
inline constexpr int kEndPiece = 65536;

inline constexpr uint32_t magic(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

inline constexpr uint32_t kRequestMagic = magic("QSR1");
inline constexpr uint32_t kReplyMagic = magic("QSRR");
inline constexpr uint32_t kEndsMagic = magic("ENDS");
inline constexpr uint32_t kHeadMagic = magic("HEAD");
inline constexpr uint32_t kDoneMagic = magic("DONE");

// What a reading ended with, as the reader says it (Head) or as the asking side
// finds it (the rest).
enum class Outcome : uint32_t {
    Decoded = 0,
    CannotRead = 1,    // the bytes could not be read
    NotAudio = 2,      // no container or stream this decoder takes
    NoFrames = 3,      // a container it takes, with no frame of audio in it
    TooMuchMemory = 4, // the reader's memory limit refused an allocation
    TooSlow = 5,       // its CPU time or the asking side's deadline ran out
    Failed = 6,        // the reader could not be started, died, or said something malformed
    Stopped = 7,       // the asking side stopped it
    Refused = 8,       // the file's headers claim more than it holds or a sample can use
};

// The longest text a Refused head may carry.
inline constexpr int32_t kMaxRefusalBytes = 200;

// What a reader says of the decoder's result.
inline Outcome outcomeOf(decoder::Status status) {
    switch (status) {
    case decoder::Status::Decoded: return Outcome::Decoded;
    case decoder::Status::CannotRead: return Outcome::CannotRead;
    case decoder::Status::NotAudio: return Outcome::NotAudio;
    case decoder::Status::NoFrames: return Outcome::NoFrames;
    case decoder::Status::Refused: return Outcome::Refused;
    case decoder::Status::TooSlow:
    case decoder::Status::Stopped:
    case decoder::Status::OverBudget: break; // a reader asks for none of them
    }
    return Outcome::Failed;
}

// Asking for a reading: sent with two descriptors (the input, the pipe's write end).
struct Request {
    uint32_t magic = kRequestMagic;
    uint32_t wantEnds = 0;     // 1: send the Ends first
    int64_t maxFrames = 0;     // frames beyond this are not decoded
    int64_t memoryBytes = 0;   // what the reader may allocate beyond what it holds when forked
    int32_t cpuSeconds = 0;    // CPU time it may use
    int32_t reserved = 0;
};

// The answer: with a pidfd of the reader when `error` is 0, else an errno value.
struct Reply {
    uint32_t magic = kReplyMagic;
    int32_t error = 0;
    int32_t pid = 0;
    int32_t reserved = 0;
};

struct EndsHead {
    uint32_t magic = kEndsMagic;
    uint32_t firstBytes = 0; // then these bytes
    uint32_t lastBytes = 0;  // then these
    uint32_t reserved = 0;
    int64_t size = 0;        // the file's size
};

struct Head {
    uint32_t magic = kHeadMagic;
    Outcome outcome = Outcome::Failed;
    int32_t channels = 0;       // 1 or 2
    int32_t sourceChannels = 0; // the file's own count
    int32_t sampleRate = 0;
    int32_t refusalBytes = 0;   // Refused: the text's length
    int64_t frames = 0;
};

} // namespace quillorn::reader
