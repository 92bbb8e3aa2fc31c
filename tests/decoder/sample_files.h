// Sample files for the tests of the sample decoder and of the plug-in's sample
// loader: the known signal of the fixtures in tests/decoder/fixtures (made by
// tools/sample-fixtures-ffmpeg.sh), WAV and FLAC bytes written by hand, files as
// taggers leave them, and the table of damaged and hostile files (most of them
// made here by tools/sample_bombs.h). No JUCE: the decoder's tests build without it.
#pragma once

#include "sample_bombs.h"

#include <fcntl.h>
#include <unistd.h>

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

// The sample loader's MP3 fixture (tests/plugin/samples/fixtures, made by
// tools/sample-fixtures.cpp): the decoder's own fixtures have no MP3, FFmpeg
// having no encoder here.
inline std::string mp3Fixture() {
    return std::string(QUILLORN_DECODER_FIXTURES) + "/../../plugin/samples/fixtures/tone.mp3";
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

// ---- Files as taggers leave them ---------------------------------------------------

// A file with metadata beside the same file without: they must decode alike.
struct TaggedFile {
    std::string name;
    std::string tagged;
    std::string plain;
};

inline std::vector<TaggedFile> taggedFiles() {
    namespace b = bombs;
    const std::string mp3 = fileBytes(mp3Fixture());
    const std::string adts = fileBytes(decoderFixture("signal.aac"));
    const std::string m4a = fileBytes(decoderFixture("signal-aac.m4a"));
    std::string pcm;
    for (int64_t i = 0; i < kSignalFrames; ++i)
        pcm += littleEndian(static_cast<uint16_t>(signalValue(0, i)), 2) + littleEndian(static_cast<uint16_t>(signalValue(1, i)), 2);
    std::string pcmBigEndian;
    for (int64_t i = 0; i < kSignalFrames; ++i) pcmBigEndian += bigEndian(static_cast<uint16_t>(signalValue(0, i)), 2);
    const std::string format = b::pcmFormat(2, kSignalRate);
    const std::string data = b::riffChunk("data", pcm);
    const std::string info = b::listInfo({{"INAM", "Loop"}, {"IART", "Someone"}, {"ICMT", "A comment"}, {"ISFT", "Lavf59"}});
    const std::string cover = b::typicalTag(3, 60000);
    return {
        {"WAV with LIST/INFO, bext and an id3 chunk with a cover, around its data",
         b::wave(b::bext("A=PCM,F=44100,W=16,M=stereo\r\n") + format + info + data + b::riffChunk("id3 ", cover)),
         b::wave(format + data)},
        {"RF64 with LIST/INFO after its data", b::rf64(format, pcm, info), b::wave(format + data)},
        {"AIFF with an ID3 chunk with a cover", b::aiff(pcmBigEndian, b::aiffChunk("ID3 ", b::typicalTag(4, 60000))),
         b::aiff(pcmBigEndian, "")},
        {"MP3 behind an ID3v2.3 tag with a cover and an ID3v2.4 tag with compressed lyrics",
         cover + b::typicalTag(4, 2000) + mp3, mp3},
        {"raw AAC behind a tag and with a tag between its frames (as a stream's timestamps)",
         b::typicalTag(4, 1000) + b::adtsWithTag(adts, b::typicalTag(3, 100)), adts},
        {"M4A with a cover in its metadata", b::withCover(m4a, 200000), m4a},
    };
}

// ---- Damaged and hostile files -----------------------------------------------------

// The index bombs of tools/sample-bombs.cpp: a few kilobytes each, whose tables
// claim tens of millions of samples (FFmpeg 5.1 alone took 1.9 GB and 4 s for one,
// 114 s for the 31 tracks). The two CAF files FFmpeg bounds itself; the PCM one
// with its many packets is a whole file besides.
inline constexpr const char* kChunkClaim = "its \"LIST\" chunk claims more bytes than the file holds";
inline constexpr const char* kTagClaim = "its tags claim to unpack to more than 16 MB";
inline constexpr const char* kIndexBeyondFile = "its index claims more audio than the file holds";
inline constexpr const char* kIndexBeyondSample = "its index claims more audio than a sample can hold";

struct Bomb {
    const char* file;
    const char* what;
    bool decodes;        // into the known signal; else refused
    const char* refusal; // the claim it is refused for, or "" (not audio)
};

inline const std::vector<Bomb>& bombs() {
    static const std::vector<Bomb> list = {
        {"bomb-stsz.m4a", "M4A: one chunk of 80 million one-byte samples, without a size table", false, kIndexBeyondFile},
        {"bomb-tracks.m4a", "M4A: the same in 31 tracks", false, kIndexBeyondFile},
        {"bomb-hidden-stsz.m4a", "M4A: the size claim among the sample description's own boxes", false, kIndexBeyondFile},
        {"bomb-udta-stsz.m4a", "M4A: the size claim in the track's user data", false, kIndexBeyondFile},
        {"bomb-stco.m4a", "M4A: a chunk table claiming 80 million entries", false, kIndexBeyondFile},
        {"bomb-trun.m4a", "fragmented M4A: a fragment of 80 million samples without per-sample fields", false,
         kIndexBeyondFile},
        {"bomb-pcm-chunks.mov", "QuickTime PCM: 20 chunks of 4 billion frames each", false, kIndexBeyondFile},
        {"bomb-pakt.caf", "CAF (ALAC): a packet table claiming 89 million packets", false, ""},
        {"bomb-pakt-constant.caf", "CAF (PCM): the same claim beside packets of one size", true, ""},
    };
    return list;
}

// Hostile files of their own size on disk: a sparse file of 1 GiB holding a few
// kilobytes (its claims within its size, far beyond what it holds), and a dense
// file that holds every byte its claims need but claims more than a sample can use.
struct SizedBomb {
    std::string name;
    bombs::SizedFile file;
    bool dense; // every byte written; else the rest is a hole, which costs no disk
    std::string refusal;
};

inline std::vector<SizedBomb> sizedBombs();

// Writes the file at `path`; false when it cannot.
inline bool writeSized(const std::string& path, const SizedBomb& bomb) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, bomb.file.head.data(), bomb.file.head.size()) == static_cast<ssize_t>(bomb.file.head.size());
    if (bomb.dense) {
        const std::string zeros(1 << 20, '\0');
        for (int64_t left = bomb.file.size - static_cast<int64_t>(bomb.file.head.size()); ok && left > 0;) {
            const auto count = static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size())));
            ok = ::write(fd, zeros.data(), count) == static_cast<ssize_t>(count);
            left -= static_cast<int64_t>(count);
        }
    } else {
        ok = ok && ::ftruncate(fd, bomb.file.size) == 0;
    }
    return ::close(fd) == 0 && ok;
}

struct DamagedFile {
    std::string name;
    std::string bytes;
    // Refused when maxFrames is 0; otherwise refused or decoded into at most
    // maxFrames frames, and decoded into at least minFrames when that is above 0.
    int64_t minFrames;
    int64_t maxFrames;
    // When not empty: refused for this claim (decoder::Status::Refused).
    std::string refusal = {};
};

// The hostile files made when the tests run: metadata claiming gigabytes in a few
// bytes, where FFmpeg meets it. (Tags in front of a file never reach FFmpeg: those
// files decode.)
inline std::vector<DamagedFile> madeBombs() {
    namespace b = bombs;
    const std::string adts = fileBytes(decoderFixture("signal.aac"));
    const std::string mp3 = fileBytes(mp3Fixture());
    // 200 frames claiming 2 MB each, in 400 kB (FFmpeg alone: 830 MB and 6 s).
    const std::string tag = b::compressedTagClaim(200, 2u << 20);
    const std::string pcm(16000, '\x10');
    return {
        {"WAV: a LIST chunk claiming 4 GB before the data, its text 2 GB (72 bytes)", b::listClaim(false), 0, 0, kChunkClaim},
        {"WAV: the same after the data", b::listClaim(true), 0, 0, kChunkClaim},
        {"WAV: a bext chunk claiming 2 GB", b::wave(b::pcmFormat(1, 8000) + b::riffChunk("data", pcm) +
                                                     b::riffChunk("bext", std::string(700, ' '), 0x7ffffff0)),
         0, 0, "its \"bext\" chunk claims more bytes than the file holds"},
        {"WAV: compressed ID3 frames in an id3 chunk",
         b::wave(b::pcmFormat(1, 8000) + b::riffChunk("data", pcm) + b::riffChunk("id3 ", tag)), 0, 0, kTagClaim},
        {"AIFF: compressed ID3 frames in an ID3 chunk", b::aiff(pcm, b::aiffChunk("ID3 ", tag)), 0, 0, kTagClaim},
        {"raw AAC: compressed ID3 frames between its frames", b::adtsWithTag(adts, tag), 0, 0, kTagClaim},
        {"MP3: compressed ID3 frames in front, never read", tag + mp3, 5512, 5512},
        {"raw AAC: compressed ID3 frames in front, never read", tag + adts, kSignalFrames + 1024, kSignalFrames + 2048},
    };
}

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
        {"M4A whose sample table claims 268 million entries", patched(aacFirst, "stsz", 0, 12, 0x0fffffff, 4), 0, 0,
         kIndexBeyondFile},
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
                         bomb.decodes ? kSignalFrames : 0, bomb.refusal});
    for (auto& bomb : madeBombs()) files.push_back(std::move(bomb));
    return files;
}

inline std::vector<SizedBomb> sizedBombs() {
    const bombs::Aac aac = bombs::readAac(fileBytes(decoderFixture("signal-aac-indexed-first.m4a")));
    constexpr int64_t kGiB = int64_t{1} << 30;
    return {
        {"sparse WAV of 1 GiB: a LIST chunk claiming 512 MB", bombs::sparseListClaim(), false, kChunkClaim},
        {"sparse M4A of 1 GiB: 20 million one-byte samples", bombs::indexClaim(aac, 20'000'000, 1, kGiB), false,
         kIndexBeyondFile},
        {"sparse M4A of 1 GiB: 31 tracks of 900,000 one-byte samples", bombs::indexClaim(aac, 900'000, bombs::kTracks, kGiB),
         false, kIndexBeyondFile},
        // FFmpeg alone: 714 MB and 2 s.
        {"dense M4A of 30 MB: 30 million one-byte samples", bombs::indexClaim(aac, 30'000'000, 1, 30'065'536), true,
         kIndexBeyondSample},
    };
}

} // namespace quillorn::test
