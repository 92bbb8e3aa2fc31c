// Sample files into float channels, for the instrument's sample loader and for the
// render tool alike, so that both hear the same sample from the same file.
//
// Formats: WAV (also RF64), AIFF and AIFF-C, FLAC, MP3, AAC and ALAC in M4A/MP4,
// CAF (PCM, ALAC, AAC, IMA4) and raw AAC (ADTS) through FFmpeg's libraries; Ogg
// Vorbis through libvorbisfile, which ends it exactly where FFmpeg 5.1 does not.
// The container is chosen from the file's first bytes (MP3 is the last resort,
// as files may carry junk before their first frame); only those demuxers and a
// fixed list of decoders ever see the bytes.
//
// Outside input. A file's header says how long it is; that is never trusted:
// decoding goes as far as the bytes present carry audio, and the channels grow
// block by block with what is decoded, so a short file claiming hours holds a
// few frames and a file with no audio in it is refused. What FFmpeg would take
// for the size of memory to ask for is checked before it sees the file: an
// MP4's index (index_bounds.h), a WAV's metadata chunks and the ID3 tags inside
// files (metadata_bounds.h), against the bytes the file holds and what a sample
// can use; tags in front of a file are not handed to FFmpeg at all. Every value
// decoded goes through limitSamples. A stop flag and a deadline are
// looked at between packets, inside every read of the source and by FFmpeg's own
// interrupt check; memory for decoded frames is asked for block by block, so a
// caller can hold every decoding within a budget. Decoding changes nothing
// process-wide of FFmpeg's (a host may use FFmpeg too); silenceLibraryMessages,
// for tools and tests, is the one setting that does.
#pragma once

#include "byte_source.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillorn::decoder {

// The longest sample a block loads: 10 minutes at 48 kHz.
inline constexpr int64_t kMaxSampleFrames = 28'800'000;
// Decoded magnitudes above this (+12 dBFS) are limited to it: a float file may
// go a little over full scale, but not to 1e38.
inline constexpr float kSampleCeiling = 4.0f;

// The rule every decoded value obeys: one that is not finite becomes 0, and
// magnitudes above kSampleCeiling become kSampleCeiling with their sign. Values
// of integer files (always within full scale) pass unchanged.
void limitSamples(float* data, std::size_t count);

enum class Status;
struct Options;

// What decoding gives: one or two channels (the file's first two) at the file's
// own rate, kept in blocks of kBlockFrames.
class DecodedAudio {
public:
    static constexpr int kBlockFrames = 1 << 16;

    int channels() const { return channels_; }
    // The channels the file itself has (more than two are cut to the first two).
    int sourceChannels() const { return sourceChannels_; }
    int sampleRate() const { return sampleRate_; }
    int64_t frames() const { return frames_; }
    // Writes the frames of channel 0 or 1 into `into` (frames() values).
    void copyChannel(int channel, float* into) const;
    // The same, freeing the channel's blocks as they are copied (the channel is
    // empty afterwards), so that a whole copy never exists twice.
    void takeChannel(int channel, float* into);
    // Bytes the blocks of decoded frames hold now.
    int64_t heldBytes() const;
    // After Status::Refused, what the file claimed (a sample's error text, such as
    // "its index claims more audio than the file holds"); empty otherwise.
    const std::string& refusal() const { return refusal_; }
    // The frames of channel 0 or 1 from `first` on that lie together in one block:
    // where they are and how many (none past the end).
    std::pair<const float*, int64_t> framesAt(int channel, int64_t first) const;

private:
    friend class Collector;
    friend Status decode(ByteSource&, const Options&, DecodedAudio&);
    std::string refusal_;
    int channels_ = 0;
    int sourceChannels_ = 0;
    int sampleRate_ = 0;
    int64_t frames_ = 0;
    std::vector<std::unique_ptr<float[]>> blocks_[2];
};

enum class Status {
    Decoded,    // at least one frame
    CannotRead, // the source gave no bytes at all, or a read error before any
    NotAudio,   // no container or stream this decoder takes, or its header is refused
    Refused,    // its headers claim more than the file holds or a sample can use (DecodedAudio::refusal)
    NoFrames,   // a container it takes, with no frame of audio in it
    Stopped,    // the stop flag was raised
    TooSlow,    // the deadline passed
    OverBudget, // `grow` refused the memory for more frames
};

struct Options {
    int64_t maxFrames = kMaxSampleFrames; // frames beyond this are not decoded
    const std::atomic<bool>* stop = nullptr;
    // Decoding ends (TooSlow) once this time has passed, wherever it is.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Asked before each block of decoded frames is allocated, with its bytes; false
    // ends decoding (OverBudget). The blocks are the caller's to account for until
    // the DecodedAudio (or its channels, taken) is gone.
    std::function<bool(int64_t bytes)> grow;
};

// Decodes `source` from its start. `out` is filled only when the result is
// Status::Decoded, and holds only its refusal() after Status::Refused.
Status decode(ByteSource& source, const Options& options, DecodedAudio& out);

// FFmpeg's messages about damaged input go nowhere (tools and tests that report
// failures themselves); a process-wide setting of FFmpeg's.
void silenceLibraryMessages();

} // namespace quillorn::decoder
