// Sample files decoded outside the process: the asking side of the sample reader
// program (quillorn-sample-reader, reader_protocol.h), for the plug-in's sample
// loader and the render tool alike. No JUCE.
//
// A reading hands the reader a descriptor of the bytes (an opened regular file, or
// a memory file holding a download) and nothing else, and takes back what the
// reader announces and sends as outside input: the format is checked, exactly the
// announced frames are read, straight into the caller's memory, and every value
// goes through decoder::limitSamples. The reader bounds its own memory and CPU time
// and cannot open files or sockets; here, a stop or the deadline kills it at once
// (SIGKILL), and so does the end of the Reading. A reader that dies, runs out of
// memory or time, or says anything malformed ends that one reading with its
// outcome; nothing else is touched. Readers of one process together stay within
// kProcessMemoryBytes (Room).
//
// Threads: any. The program is started once per process, when first needed, and
// started again if it ended (it ends by itself after a minute without requests).
#pragma once

#include "reader_protocol.h"
#include "sample_decoder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillorn::reader {

inline constexpr const char* kProgramName = "quillorn-sample-reader";

// The decoders' working room in a reader besides the frames it holds: what FLAC,
// MP3, M4A (AAC, ALAC), Ogg Vorbis, WAV, AIFF and CAF files of ten minutes took
// beside their frames was under 8 MiB; the rest is for an M4A index and the like.
inline constexpr int64_t kWorkingMemoryBytes = int64_t{160} << 20;
// What a reader of at most `maxFrames` frames may allocate: two channels of them as
// floats (it holds them while it sends them) and the working room.
inline constexpr int64_t memoryFor(int64_t maxFrames) {
    return 2 * static_cast<int64_t>(sizeof(float)) * maxFrames + kWorkingMemoryBytes;
}
// What one reader of a sample may allocate: 398 MB, for ten minutes of stereo at
// 48 kHz (230 MB) and the working room.
inline constexpr int64_t kDecodeMemoryBytes = memoryFor(decoder::kMaxSampleFrames);
// What the readers of one process may allocate together.
inline constexpr int64_t kProcessMemoryBytes = int64_t{1} << 30;
// CPU time one reader may take (a ten-minute file takes a few seconds at most).
inline constexpr int kDecodeCpuSeconds = 30;

// The reader program: `path` from now on (tests start others; the running one
// ends); an empty path means kProgramName beside the binary that holds this code
// (the VST3 bundle's shared object, the standalone application, the render tool).
void setProgram(const std::string& path);
std::string program();

// Where the readers' problems are told (the program missing, a refused start): the
// plug-in's log. None by default.
void setProblemLog(std::function<void(const std::string&)> log);

struct Limits {
    int64_t memoryBytes = kDecodeMemoryBytes;
    int cpuSeconds = kDecodeCpuSeconds;
};

// A reader's share of kProcessMemoryBytes, held while it runs.
class Room {
public:
    // Waits until `bytes` (at most kProcessMemoryBytes) fit beside the readers
    // running; nothing once `stop` is raised.
    static std::optional<Room> take(int64_t bytes, const std::atomic<bool>* stop);
    ~Room();
    Room(Room&& other) noexcept;
    Room& operator=(Room&& other) noexcept;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

private:
    explicit Room(int64_t bytes) : bytes_(bytes) {}
    int64_t bytes_ = 0;
};

// The two end pieces of the input, which its fingerprint hashes (readEnds).
struct Ends {
    int64_t size = 0;
    std::string first, last;
};

// What the reader decoded: `channels` (1 or 2) of `frames` frames at `sampleRate`.
struct Format {
    int channels = 0;
    int sourceChannels = 0;
    int sampleRate = 0;
    int64_t frames = 0;
};

class Reading {
public:
    struct Options {
        int64_t maxFrames = decoder::kMaxSampleFrames;
        Limits limits;
        bool wantEnds = false; // the reader sends Ends first
        const std::atomic<bool>* stop = nullptr;
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    };

    // Starts a reader on `input` (the reader gets its own copy of the descriptor).
    // Null with the outcome when none was started: Failed when it cannot be (the
    // reason goes to the problem log), Stopped or TooSlow when the stop or the
    // deadline came first (the program's first start may take seconds on a busy
    // machine).
    static std::unique_ptr<Reading> start(Room room, int input, const Options& options, Outcome& failure);
    // Kills the reader if it still runs.
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // In this order: the ends (when asked for), the format, the frames. Each says
    // how it went; anything but Decoded ends the reading (the reader is killed).
    Outcome ends(Ends& out);
    Outcome format(Format& out);
    // Fills `channels[c]` with format().frames values for each channel.
    Outcome frames(float* const* channels);
    // After Refused, what the file claimed (a sample's error text, such as "its
    // index claims more audio than the file holds").
    const std::string& refusal() const { return refusal_; }

    pid_t pid() const { return pid_; }

private:
    Reading(Room room, int pipe, int pidfd, pid_t pid, const Options& options);
    Outcome take(void* into, std::size_t size);
    Outcome end(Outcome outcome);
    Outcome refused(int32_t bytes);
    void kill();

    Room room_;
    int pipe_ = -1;
    int pidfd_ = -1;
    pid_t pid_ = -1;
    Options options_;
    Format format_;
    std::string refusal_;
    bool over_ = false;
    bool done_ = false; // all was said
};

// The pids of this process's readings in progress (tests kill one from outside).
std::vector<pid_t> runningReaders();

// A sealed memory file holding the bytes of `source` from its start, for a reader
// to read in place of a file (a download's body). -1 when the source cannot be
// read, or once `stop` is raised.
int memoryFile(decoder::ByteSource& source, const std::atomic<bool>* stop);

} // namespace quillorn::reader
