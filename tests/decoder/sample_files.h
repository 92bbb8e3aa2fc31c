// Sample files for the tests of the sample decoder and of the plug-in's sample
// loader: the known signal of the fixtures in tests/decoder/fixtures (made by
// tools/sample-fixtures-ffmpeg.sh), WAV and FLAC bytes written by hand, and the
// table of damaged and hostile files. No JUCE: the decoder's tests build without it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef QUILLORN_DECODER_FIXTURES
#error "QUILLORN_DECODER_FIXTURES names the folder of the decoder's fixtures"
#endif

namespace quillorn::test {

// ---- The fixtures' signal --------------------------------------------------------
// 0.25 s at 44.1 kHz, 16-bit stereo: left a triangle of period 100 frames between
// -16000 and 16000, right one of period 150 between -7500 and 7500.
inline constexpr int kSignalRate = 44100;
inline constexpr int64_t kSignalFrames = 11025;

inline int signalValue(int channel, int64_t frame) {
    if (channel == 0) return static_cast<int>(std::llabs(frame % 100 - 50)) * 640 - 16000;
    return static_cast<int>(std::llabs((frame + 75) % 150 - 75)) * 200 - 7500;
}

inline float signalSample(int channel, int64_t frame) {
    return static_cast<float>(signalValue(channel, frame)) / 32768.0f;
}

inline std::string decoderFixture(const std::string& name) {
    return std::string(QUILLORN_DECODER_FIXTURES) + "/" + name;
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- Bytes written by hand -------------------------------------------------------

inline std::string littleEndian(uint64_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xff);
    return text;
}

inline std::string bigEndian(uint64_t value, int bytes) {
    std::string text;
    for (int i = bytes - 1; i >= 0; --i) text += static_cast<char>((value >> (8 * i)) & 0xff);
    return text;
}

// A WAV file of `data` (frames interleaved, already in the sample format: 8-bit
// unsigned, 16-, 24- or 32-bit integer, or 32-bit float when `isFloat`). The
// header's data size is `claimedDataBytes` when given, else the true one.
inline std::string wavBytes(int channels, uint32_t rate, int bits, bool isFloat, const std::string& data,
                            int64_t claimedDataBytes = -1) {
    const uint64_t dataSize = claimedDataBytes >= 0 ? static_cast<uint64_t>(claimedDataBytes) : data.size();
    const uint32_t blockAlign = static_cast<uint32_t>(channels * bits / 8);
    return "RIFF" + littleEndian(std::min<uint64_t>(36 + dataSize, 0xffffffffu), 4) + "WAVEfmt " + littleEndian(16, 4) +
           littleEndian(isFloat ? 3 : 1, 2) + littleEndian(static_cast<uint64_t>(channels), 2) + littleEndian(rate, 4) +
           littleEndian(rate * blockAlign, 4) + littleEndian(blockAlign, 2) + littleEndian(static_cast<uint64_t>(bits), 2) +
           "data" + littleEndian(dataSize, 4) + data;
}

// Float values as the data of a 32-bit float WAV.
inline std::string floatData(const std::vector<float>& values) {
    std::string data(values.size() * 4, '\0');
    std::memcpy(data.data(), values.data(), data.size());
    return data;
}

// A FLAC file of only its stream header: 44.1 kHz stereo, 16 bits, claiming
// `totalFrames` frames (at most 2^36 - 1), with none after it: 42 bytes.
inline std::string flacHeaderOnly(uint64_t totalFrames) {
    std::string info;
    info += bigEndian(4096, 2) + bigEndian(4096, 2); // block sizes
    info += bigEndian(0, 3) + bigEndian(0, 3);       // frame sizes unknown
    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of total frames.
    const uint64_t packed = (uint64_t{44100} << 44) | (uint64_t{1} << 41) | (uint64_t{15} << 36) | (totalFrames & 0xfffffffffULL);
    info += bigEndian(packed, 8);
    info += std::string(16, '\0'); // MD5 of the audio: unknown
    return "fLaC" + std::string("\x80", 1) + bigEndian(info.size(), 3) + info;
}

// Deterministic bytes of no format.
inline std::string noiseBytes(std::size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Writes `value` (big-endian, `bytes` wide) `offset` bytes after the start of the
// `occurrence`-th (from 0) place where `name` occurs in `file`; an offset of -4
// writes the size of an MP4 box of that name.
inline std::string patched(std::string file, const std::string& name, int occurrence, long offset, uint64_t value,
                           int bytes) {
    std::size_t at = file.find(name);
    for (int i = 0; i < occurrence && at != std::string::npos; ++i) at = file.find(name, at + 1);
    if (at == std::string::npos || static_cast<long>(at) + offset < 0 ||
        at + static_cast<std::size_t>(offset + bytes) > file.size())
        throw std::runtime_error("no " + name + " to patch");
    file.replace(static_cast<std::size_t>(static_cast<long>(at) + offset), static_cast<std::size_t>(bytes), bigEndian(value, bytes));
    return file;
}

// ---- Damaged and hostile files -----------------------------------------------------

// The index bombs of tools/sample-bombs.cpp: a few kilobytes each, whose tables
// claim tens of millions of samples (FFmpeg 5.1 alone took 1.9 GB and 4 s for one,
// 114 s for the 31 tracks). The two CAF files FFmpeg bounds itself; the PCM one
// with its many packets is a whole file besides.
struct Bomb {
    const char* file;
    const char* what;
    bool decodes; // into the known signal; else refused
};

inline const std::vector<Bomb>& bombs() {
    static const std::vector<Bomb> list = {
        {"bomb-stsz.m4a", "M4A: one chunk of 80 million one-byte samples, without a size table", false},
        {"bomb-tracks.m4a", "M4A: the same in 31 tracks", false},
        {"bomb-hidden-stsz.m4a", "M4A: the size claim among the sample description's own boxes", false},
        {"bomb-udta-stsz.m4a", "M4A: the size claim in the track's user data", false},
        {"bomb-stco.m4a", "M4A: a chunk table claiming 80 million entries", false},
        {"bomb-trun.m4a", "fragmented M4A: a fragment of 80 million samples without per-sample fields", false},
        {"bomb-pcm-chunks.mov", "QuickTime PCM: 20 chunks of 4 billion frames each", false},
        {"bomb-pakt.caf", "CAF (ALAC): a packet table claiming 89 million packets", false},
        {"bomb-pakt-constant.caf", "CAF (PCM): the same claim beside packets of one size", true},
    };
    return list;
}

struct DamagedFile {
    std::string name;
    std::string bytes;
    // Refused when maxFrames is 0; otherwise refused or decoded into at most
    // maxFrames frames, and decoded into at least minFrames when that is above 0.
    int64_t minFrames;
    int64_t maxFrames;
};

inline std::vector<DamagedFile> damagedFiles() {
    const std::string aac = fileBytes(decoderFixture("signal-aac.m4a"));
    const std::string aacFirst = fileBytes(decoderFixture("signal-aac-indexed-first.m4a"));
    const std::string alac = fileBytes(decoderFixture("signal-alac.m4a"));
    const std::string caf = fileBytes(decoderFixture("signal-pcm24.caf"));
    const std::string adts = fileBytes(decoderFixture("signal.aac"));
    const std::string ogg = fileBytes(decoderFixture("signal.ogg"));
    std::string oggNoisySetup = ogg;
    oggNoisySetup.replace(120, 400, noiseBytes(400, 11));
    const std::string stereo16(400, '\x10'); // 100 frames of 16-bit stereo

    std::string zeroRate = wavBytes(1, 8000, 16, false, std::string(200, '\x10'));
    zeroRate.replace(24, 4, littleEndian(0, 4));

    std::vector<DamagedFile> files = {
        {"empty", "", 0, 0},
        {"text", "these are not samples\n", 0, 0},
        {"noise", noiseBytes(4096, 7), 0, 0},
        {"WAV whose data claims 4 GB (444 bytes)", wavBytes(2, 48000, 16, false, stereo16, 0xfffffff0), 100, 100},
        {"WAV with a rate of 0", zeroRate, 0, 0},
        {"WAV header without data", wavBytes(2, 48000, 16, false, ""), 0, 0},
        {"FLAC claiming 2^36 frames, holding none (42 bytes)", flacHeaderOnly(0xfffffffffULL), 0, 0},
        {"M4A cut before its index", aac.substr(0, aac.size() * 6 / 10), 0, 0},
        {"M4A cut inside its media data", aacFirst.substr(0, aacFirst.size() * 7 / 10), 1, kSignalFrames},
        {"M4A whose sample table claims 268 million entries", patched(aacFirst, "stsz", 0, 12, 0x0fffffff, 4), 0, 0},
        {"M4A whose index box claims 4 GB", patched(aacFirst, "moov", 0, -4, 0xfffffff0, 4), 0, kSignalFrames},
        // The second "alac" is the codec's own setup, whose first field is the
        // frames per packet.
        {"ALAC M4A whose codec setup claims huge packets", patched(alac, "alac", 1, 8, 0xffffffff, 4), 0, kSignalFrames},
        {"ALAC M4A cut in half", alac.substr(0, alac.size() / 2), 0, 0},
        {"CAF whose data chunk claims 2^62 bytes", patched(caf, "data", 0, 4, uint64_t{1} << 62, 8), kSignalFrames, kSignalFrames},
        {"CAF cut in half", caf.substr(0, caf.size() / 2), 1, kSignalFrames / 2 + 1},
        {"ADTS cut in half", adts.substr(0, adts.size() / 2), 1, kSignalFrames},
        {"Ogg Vorbis cut in its last quarter", ogg.substr(0, ogg.size() * 3 / 4), 1, kSignalFrames - 1},
        {"Ogg Vorbis whose headers are noise", oggNoisySetup, 0, kSignalFrames},
        {"ADTS sync word then noise", std::string("\xff\xf1", 2) + noiseBytes(2048, 3), 0, 4096},
    };
    for (const Bomb& bomb : bombs())
        files.push_back({bomb.what, fileBytes(decoderFixture(bomb.file)), bomb.decodes ? kSignalFrames : 0,
                         bomb.decodes ? kSignalFrames : 0});
    return files;
}

} // namespace quillorn::test
