// quillorn-render: renders a patch document (and optionally a timed script)
// offline, without a host, the way the instrument plays it; writes a 32-bit float
// stereo WAV file, prints one hash per segment of the output, and writes the event
// log as CSV. `quillorn-render --help` lists the options.
//
// Everything the command line names is read and checked before the first frame is
// rendered; output files appear only once complete, so a failed or interrupted
// render leaves nothing half-written.
#pragma once

#include <cstdint>
#include <ostream>

namespace quillorn::render {

// Exit statuses.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;      // bad patch, script or audio file; a write failed
inline constexpr int kBadCommandLine = 2;
inline constexpr int kStopped = 130;   // interrupted

// Runs the tool on its command line (argv[0] is the program's name). Hashes go
// to `out`, messages to `err`; `terminal` says whether `err` is a terminal, where
// long renders show their progress.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool terminal);

// Asks a running render to stop (from a signal handler: it only sets a flag).
void requestStop();

// 64-bit FNV-1a over the bit patterns of the frames' left and right samples,
// frame by frame; every NaN counts as one canonical NaN.
class SegmentHash {
public:
    void add(const float* left, const float* right, int frames);
    uint64_t value() const { return h_; }
    void reset() { h_ = kBasis; }

private:
    static constexpr uint64_t kBasis = 0xcbf29ce484222325ull;
    uint64_t h_ = kBasis;
};

} // namespace quillorn::render
