// Audio files for tests, written with JUCE's own writers.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace quillorn::test {

// Channels of equal length.
using Channels = std::vector<std::vector<float>>;

// The bytes of an audio file of `format` ("wav", "aiff", "flac" or "ogg") holding
// `channels` at `rate` with `bits` per sample (ignored by Ogg).
std::string audioBytes(const std::string& format, const Channels& channels, double rate, int bits = 16);

// Writes audioBytes in the format `file`'s extension names (".wav", ".aif",
// ".aiff", ".flac", ".ogg") to `file`, replacing it, and returns the file.
juce::File writeAudio(const juce::File& file, const Channels& channels, double rate, int bits = 16);

// Writes `seconds` of 16-bit silence in `channels` channels at `rate` as a FLAC
// file (ten minutes take a few kilobytes), replacing it, and returns the file.
juce::File writeSilentFlac(const juce::File& file, double seconds, double rate, int channels);

// A sine of `frequency` Hz at half scale, `frames` long, in every channel.
Channels sine(int channels, int frames, double rate, double frequency = 440.0);

// Writes `bytes` to `file` (replacing it) and returns the file.
juce::File writeBytes(const juce::File& file, const std::string& bytes);

// A fresh empty folder under the test's HOME.
juce::File freshFolder(const std::string& name);

} // namespace quillorn::test
