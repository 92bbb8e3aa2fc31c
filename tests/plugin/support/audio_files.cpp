/*
 * Builds audio test files with JUCE's own writers. audioBytes copies `Channels` into an
 * AudioBuffer and writes it in memory with the chosen format's writer. writeAudio picks that
 * format from the file's extension and passes the bytes to writeBytes. writeSilentFlac streams
 * silence straight to disk in chunks, so long files need no large buffer. sine supplies sample
 * data, and freshFolder gives each caller its own folder under testHome.
 */
#include "plugin/support/audio_files.h"

#include "plugin/support/juce_test.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace quillorn::test {

std::string audioBytes(const std::string& format, const Channels& channels, double rate, int bits) {
    std::unique_ptr<juce::AudioFormat> writerFormat;
    // Format names must match exactly, in lower case; any other name throws invalid_argument
    // before anything is written.
    if (format == "wav")
        writerFormat = std::make_unique<juce::WavAudioFormat>();
    else if (format == "aiff")
        writerFormat = std::make_unique<juce::AiffAudioFormat>();
    else if (format == "flac")
        writerFormat = std::make_unique<juce::FlacAudioFormat>();
    else if (format == "ogg")
        writerFormat = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        throw std::invalid_argument("no writer for " + format);

    const int count = static_cast<int>(channels.size());
    // The frame count comes from the first channel, so every channel must be at least that long;
    // with no channels the buffer is 0 by 0.
    const int frames = count > 0 ? static_cast<int>(channels.front().size()) : 0;
    juce::AudioBuffer<float> buffer(count, frames);
    for (int c = 0; c < count; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, channels[static_cast<size_t>(c)][static_cast<size_t>(i)]);

    juce::MemoryBlock bytes;
    {
        // The stream is created with plain new because a writer that is created takes ownership of
        // it; when creation fails it stays the caller's, hence the delete below.
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        // Ogg always gets quality index 8 and 16 bits, whatever `bits` says; the other formats get
        // quality 0 and the requested bits.
        const int quality = format == "ogg" ? 8 : 0;
        std::unique_ptr<juce::AudioFormatWriter> writer(writerFormat->createWriterFor(
            stream, rate, static_cast<unsigned>(count), format == "ogg" ? 16 : bits, {}, quality));
        if (writer == nullptr) {
            delete stream;
            throw std::runtime_error("no " + format + " writer for these settings");
        }
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, frames))
            throw std::runtime_error("cannot write " + format);
    }
    // The writer's scope has ended, so it has finished the file (header sizes included) before the
    // bytes are copied out.
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

juce::File writeAudio(const juce::File& file, const Channels& channels, double rate, int bits) {
    const auto extension = file.getFileExtension().substring(1).toLowerCase().toStdString();
    // The leading dot is dropped and the case lowered, so "take.AIF" becomes "aif" and then
    // "aiff".
    return writeBytes(file, audioBytes(extension == "aif" ? "aiff" : extension, channels, rate, bits));
}

juce::File writeSilentFlac(const juce::File& file, double seconds, double rate, int channels) {
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    auto* stream = new juce::FileOutputStream(file);
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        flac.createWriterFor(stream, rate, static_cast<unsigned>(channels), 16, {}, 0));
    if (writer == nullptr) {
        delete stream;
        throw std::runtime_error("no FLAC writer");
    }
    // For example, 10 s at 48000 Hz is 480000 frames: 7 full chunks of 65536 frames, then a last
    // one of 21248.
    constexpr int kChunk = 1 << 16;
    juce::AudioBuffer<float> silence(channels, kChunk);
    silence.clear();
    // The frame total is truncated, so a fraction of a frame is dropped.
    for (int64_t left = static_cast<int64_t>(seconds * rate); left > 0; left -= kChunk)
        if (!writer->writeFromAudioSampleBuffer(silence, 0, static_cast<int>(std::min<int64_t>(left, kChunk))))
            throw std::runtime_error("cannot write FLAC");
    return file;
}

Channels sine(int channels, int frames, double rate, double frequency) {
    Channels result(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (auto& channel : result)
        for (int i = 0; i < frames; ++i)
            channel[static_cast<size_t>(i)] =
                0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / rate));
    return result;
}

juce::File writeBytes(const juce::File& file, const std::string& bytes) {
    file.getParentDirectory().createDirectory();
    // replaceWithData deletes the file when given nothing.
    const bool written = bytes.empty() ? file.deleteFile() && file.create().wasOk()
                                       : file.replaceWithData(bytes.data(), bytes.size());
    if (!written)
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
    return file;
}

juce::File freshFolder(const std::string& name) {
    // An existing name gets a number appended without brackets, so each call returns a folder that
    // did not exist before.
    const auto folder = testHome().getChildFile("tmp").getNonexistentChildFile(juce::String(name), {}, false);
    folder.createDirectory();
    return folder;
}

} // namespace quillorn::test
