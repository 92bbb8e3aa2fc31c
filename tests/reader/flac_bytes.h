// FLAC files of silence written by hand, of any length and block size: ten
// minutes in a few kilobytes (4096-frame blocks), or in a file that takes the
// decoder seconds of work per minute (16-frame blocks: a packet for every 16
// frames). No JUCE and no encoder.
#pragma once

#include <cstdint>
#include <string>

namespace quillorn::test {

namespace flac {

inline uint8_t crc8(const std::string& bytes, std::size_t from) {
    uint8_t crc = 0;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline uint16_t crc16(const std::string& bytes, std::size_t from) {
    uint16_t crc = 0;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// A frame number as FLAC codes it (like UTF-8, up to 36 bits).
inline void appendNumber(std::string& out, uint64_t n) {
    if (n < 0x80) {
        out += static_cast<char>(n);
        return;
    }
    int extra = 1;
    while (extra < 6 && n >= (uint64_t{1} << (6 + 5 * extra))) ++extra;
    out += static_cast<char>((0xFF00 >> (extra + 1)) | (n >> (6 * extra)));
    for (int i = extra - 1; i >= 0; --i) out += static_cast<char>(0x80 | ((n >> (6 * i)) & 0x3F));
}

} // namespace flac

// `frames` frames of 16-bit silence in 1 or 2 channels at 44100 or 48000 Hz, in
// blocks of `blockFrames` (16 to 65535) frames, every one a frame of constant
// subframes.
inline std::string silentFlac(uint64_t frames, int rate, int channels, int blockFrames) {
    std::string out = "fLaC";
    out += '\x80'; // the last metadata block: STREAMINFO, 34 bytes
    out += std::string("\0\0\x22", 3);
    out += static_cast<char>(blockFrames >> 8);
    out += static_cast<char>(blockFrames & 0xFF);
    out += static_cast<char>(blockFrames >> 8);
    out += static_cast<char>(blockFrames & 0xFF);
    out += std::string(6, '\0'); // frame sizes unknown
    const uint64_t packed = (static_cast<uint64_t>(rate) << 44) | (static_cast<uint64_t>(channels - 1) << 41) |
                            (uint64_t{15} << 36) | (frames & ((uint64_t{1} << 36) - 1));
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((packed >> shift) & 0xFF);
    out += std::string(16, '\0'); // no MD5
    const char rateCode = rate == 44100 ? 0x09 : 0x0A;
    std::string frame;
    for (uint64_t number = 0, done = 0; done < frames; ++number) {
        const auto size = static_cast<uint32_t>(std::min<uint64_t>(blockFrames, frames - done));
        frame.clear();
        frame += '\xFF';
        frame += '\xF8';
        frame += static_cast<char>(((size - 1) < 256 ? 0x60 : 0x70) | rateCode);
        frame += static_cast<char>(((channels - 1) << 4) | (4 << 1)); // independent channels, 16 bits
        flac::appendNumber(frame, number);
        if (size - 1 < 256) {
            frame += static_cast<char>(size - 1);
        } else {
            frame += static_cast<char>((size - 1) >> 8);
            frame += static_cast<char>((size - 1) & 0xFF);
        }
        frame += static_cast<char>(flac::crc8(frame, 0));
        for (int c = 0; c < channels; ++c) frame += std::string(3, '\0'); // a constant subframe of 0
        const uint16_t crc = flac::crc16(frame, 0);
        frame += static_cast<char>(crc >> 8);
        frame += static_cast<char>(crc & 0xFF);
        out += frame;
        done += size;
    }
    return out;
}

} // namespace quillorn::test
