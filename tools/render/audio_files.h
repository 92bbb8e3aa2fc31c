// Audio files for the render tool: reading samples and host input through the
// instrument's own sample decoder (decoder/sample_decoder.h: WAV, AIFF, FLAC, Ogg
// Vorbis, MP3, AAC and ALAC in M4A, CAF, raw AAC) in a sample reader, as the
// instrument reads them (reader/sample_reader.h: the program quillorn-sample-reader
// beside the tool), so that a sample sounds the same in both; writing the render as
// 32-bit float stereo WAV through libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillorn::render {

// Decoded audio: one or two channels of floats at a rate.
struct DecodedAudio {
    std::vector<float> left;
    std::vector<float> right; // empty for a mono file
    int sampleRate = 0;

    std::size_t frames() const { return left.size(); }
};

// Reads a sample file as the instrument loads it: its first two channels, at most
// decoder::kMaxSampleFrames frames, every value by the decoder's rule. False with a
// message naming the file.
bool readSample(const std::string& path, DecodedAudio& out, std::string& error);

// Reads a file of host input: one or two channels (more are refused), at most 2^31
// frames, of which the first `wantedFrames` are kept (a render uses no more). False
// with a message naming the file.
bool readAudio(const std::string& path, DecodedAudio& out, std::string& error,
               int64_t wantedFrames = int64_t{1} << 31);

// A stereo float WAV file that appears under its name only once it is complete:
// frames go to a temporary file beside it, which commit() renames and abandon()
// (or the destructor, without commit) removes. Large renders become RF64.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(const std::string& path, int sampleRate, std::string& error);
    bool write(const float* left, const float* right, int frames, std::string& error);
    bool commit(std::string& error);
    void abandon();

private:
    std::string path_, temporary_;
    void* file_ = nullptr; // SNDFILE*
    std::vector<float> interleaved_;
};

// A text file (the event log) that likewise appears only once complete.
class TextWriter {
public:
    TextWriter() = default;
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    bool open(const std::string& path, std::string& error);
    bool write(const std::string& text, std::string& error);
    bool commit(std::string& error);
    void abandon();

private:
    std::string path_, temporary_;
    std::FILE* file_ = nullptr;
};

} // namespace quillorn::render
