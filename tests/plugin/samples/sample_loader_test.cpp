// The sample loader on local files: decoding, the information record, peaks, the
// fingerprint, paths that name no regular file, the search for a moved file, one
// decoded copy per file and the sample budget, stopping with loads in flight, the
// sample readers' limits and readers that die or break, the copy of a picked file
// and the default sounds.
#include "Samples.h"

#include "plugin/support/audio_files.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/kept_log.h"
#include "plugin/support/sample_results.h"
#include "decoder/sample_files.h"
#include "support/resident_memory.h"
#include "decoder/slow_source.h"
#include "descriptor_source.h"
#include "reader/flac_bytes.h"
#include "regular_file.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using quillorn::plugin::LoadedSample;
using quillorn::plugin::SampleAudio;
using quillorn::plugin::SampleLoader;
using quillorn::test::KeptLog;
using quillorn::test::SlowSource;
using quillorn::test::residentKb;
namespace samplestore = quillorn::plugin::samplestore;
using namespace std::chrono_literals;
using quillorn::test::Channels;
using quillorn::test::SampleResult;
using quillorn::test::freshFolder;
using quillorn::test::pumpUntil;
using quillorn::test::recordInto;
using quillorn::test::writeAudio;
using quillorn::test::writeBytes;

const juce::File kFixtures(QUILLORN_SAMPLE_FIXTURES);

// How long closing a loader with a ten-minute sample arriving may take: the
// sanitizers' shadow memory makes giving back its 230 MB take several times longer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kQuickCloseSeconds = 1.0;
#else
constexpr double kQuickCloseSeconds = 0.5;
#endif

SampleResult load(SampleLoader& loader, const juce::File& file) {
    auto result = std::make_shared<SampleResult>();
    loader.loadFile(file, recordInto(result));
    EXPECT_TRUE(pumpUntil([&] { return result->calls > 0; }, 30000)) << file.getFullPathName();
    return *result;
}

std::string sha256Of(const std::string& bytes) {
    return "sha256:" + juce::SHA256(bytes.data(), bytes.size()).toHexString().toStdString();
}

std::string repeated(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 31 % 251));
    return bytes;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Things a patch's record, a drop or the file chooser may name that are no regular
// files: a FIFO (opening it waits for a writer), the terminal multiplexer (reading
// it waits for ever), a folder, and links to the first two.
struct OddPath {
    const char* name;
    juce::File file;
    const char* reason;
};

std::vector<OddPath> oddPaths(const juce::File& folder) {
    const auto fifo = folder.getChildFile("pipe.wav");
    EXPECT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto toTerminal = folder.getChildFile("terminal.wav");
    EXPECT_TRUE(juce::File("/dev/ptmx").createSymbolicLink(toTerminal, true));
    const auto toFifo = folder.getChildFile("to pipe.wav");
    EXPECT_TRUE(fifo.createSymbolicLink(toFifo, true));
    const auto dir = folder.getChildFile("folder.wav");
    dir.createDirectory();
    return {{"a FIFO", fifo, "is a pipe, not a file"},
            {"a link to a FIFO", toFifo, "is a pipe, not a file"},
            {"a device", juce::File("/dev/ptmx"), "is a device, not a file"},
            {"a link to a device", toTerminal, "is a device, not a file"},
            {"a folder", dir, "is a folder"}};
}

// Sets the sample budget while it lives.
struct Budget {
    explicit Budget(int64_t bytes) { samplestore::setBudget(bytes); }
    ~Budget() { samplestore::setBudget(samplestore::kDefaultBudget); }
};

class SampleLoaderTest : public ::testing::Test {
protected:
    SampleLoader loader;
    juce::File folder = freshFolder("loader");
};

// ---- Decoding --------------------------------------------------------------------

TEST_F(SampleLoaderTest, AStereoWavFileGivesItsFramesPeaksAndRecord) {
    const auto file = writeAudio(folder.getChildFile("two seconds.wav"), quillorn::test::sine(2, 88200, 44100.0), 44100.0);
    const auto result = load(loader, file);

    ASSERT_NE(result.sample, nullptr) << result.error;
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.onMessageThread);
    const auto& sample = *result.sample;
    EXPECT_EQ(sample.buffer.getNumChannels(), 2);
    EXPECT_EQ(sample.buffer.getNumSamples(), 88200);
    EXPECT_EQ(sample.sampleRate, 44100.0);
    EXPECT_EQ(sample.duration, 2.0);
    EXPECT_EQ(sample.peaks.size(), 4000u);
    EXPECT_EQ(sample.id, "file:two seconds.wav");

    const auto fingerprint = SampleLoader::fingerprint(file);
    const nlohmann::json expected = {{"provider", "file"},
                                     {"name", "two seconds.wav"},
                                     {"path", file.getFullPathName().toStdString()},
                                     {"durationSec", 2.0},
                                     {"bytes", file.getSize()},
                                     {"hash", fingerprint["hash"]}};
    EXPECT_EQ(sample.info, expected);
    EXPECT_TRUE(sample.info["durationSec"].is_number_float());
    EXPECT_TRUE(sample.info["bytes"].is_number_integer());
}

TEST_F(SampleLoaderTest, EveryFormatDecodes) {
    const Channels stereo = quillorn::test::sine(2, 4410, 44100.0);
    struct Case {
        const char* name;
        juce::File file;
        int channels;
        double rate;
    };
    const Case cases[] = {
        {"wav", writeAudio(folder.getChildFile("a.wav"), stereo, 44100.0, 24), 2, 44100.0},
        {"aiff", writeAudio(folder.getChildFile("a.aif"), stereo, 44100.0), 2, 44100.0},
        {"flac", writeAudio(folder.getChildFile("a.flac"), stereo, 44100.0), 2, 44100.0},
        {"ogg", writeAudio(folder.getChildFile("a.ogg"), stereo, 44100.0), 2, 44100.0},
        {"mp3", kFixtures.getChildFile("tone.mp3"), 1, 22050.0},
        {"caf (16-bit PCM)", kFixtures.getChildFile("tone.caf"), 1, 22050.0},
        {"caf (24-bit PCM)", juce::File(quillorn::test::decoderFixture("signal-pcm24.caf")), 2, 44100.0},
        {"caf (ALAC)", juce::File(quillorn::test::decoderFixture("signal-alac.caf")), 2, 44100.0},
        {"m4a (AAC)", juce::File(quillorn::test::decoderFixture("signal-aac.m4a")), 2, 44100.0},
        {"m4a (ALAC)", juce::File(quillorn::test::decoderFixture("signal-alac.m4a")), 2, 44100.0},
        {"m4a (six channels)", juce::File(quillorn::test::decoderFixture("signal-6ch.m4a")), 2, 44100.0},
        {"aac (ADTS)", juce::File(quillorn::test::decoderFixture("signal.aac")), 2, 44100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = load(loader, c.file);
        ASSERT_NE(result.sample, nullptr) << result.error;
        EXPECT_EQ(result.sample->buffer.getNumChannels(), c.channels);
        EXPECT_EQ(result.sample->sampleRate, c.rate);
        // Lossy codecs pad a little; the tone is there all the same.
        EXPECT_GE(result.sample->buffer.getNumSamples(), static_cast<int>(c.rate / 10.0));
        EXPECT_GT(result.sample->buffer.getMagnitude(0, 0, result.sample->buffer.getNumSamples()), 0.3f);
    }
}

TEST_F(SampleLoaderTest, ChannelsBeyondTheSecondAreDropped) {
    Channels three(3, std::vector<float>(1000));
    for (int c = 0; c < 3; ++c)
        std::fill(three[static_cast<size_t>(c)].begin(), three[static_cast<size_t>(c)].end(), 0.25f * (c + 1));
    const auto result = load(loader, writeAudio(folder.getChildFile("three.wav"), three, 48000.0, 24));
    ASSERT_NE(result.sample, nullptr) << result.error;
    ASSERT_EQ(result.sample->buffer.getNumChannels(), 2);
    EXPECT_FLOAT_EQ(result.sample->buffer.getSample(0, 500), 0.25f);
    EXPECT_FLOAT_EQ(result.sample->buffer.getSample(1, 500), 0.5f);

    const auto mono = load(loader, writeAudio(folder.getChildFile("mono.wav"), Channels{three[2]}, 48000.0, 24));
    ASSERT_NE(mono.sample, nullptr) << mono.error;
    EXPECT_EQ(mono.sample->buffer.getNumChannels(), 1);
    EXPECT_FLOAT_EQ(mono.sample->buffer.getSample(0, 10), 0.75f);
}

TEST_F(SampleLoaderTest, PeaksAreTheLargestMagnitudeOfEachSegmentOverBothChannels) {
    // Left rises from 0 to 1; right holds -0.9 in its last quarter only.
    constexpr int kFrames = 6000;
    Channels ramp(2, std::vector<float>(kFrames, 0.0f));
    for (int i = 0; i < kFrames; ++i) {
        ramp[0][static_cast<size_t>(i)] = static_cast<float>(i) / kFrames;
        if (i >= kFrames * 3 / 4)
            ramp[1][static_cast<size_t>(i)] = -0.9f;
    }
    const auto result = load(loader, writeAudio(folder.getChildFile("ramp.wav"), ramp, 48000.0, 32));
    ASSERT_NE(result.sample, nullptr) << result.error;
    const auto& peaks = result.sample->peaks;
    ASSERT_EQ(peaks.size(), 4000u);
    // 6000 frames in 4000 segments of 1 or 2 frames; a rising ramp peaks at the
    // last frame of each.
    for (int i = 0; i < 4000; ++i) {
        const int last = kFrames * (i + 1) / 4000 - 1;
        const float expected = std::max(static_cast<float>(last) / kFrames, last >= kFrames * 3 / 4 ? 0.9f : 0.0f);
        ASSERT_FLOAT_EQ(peaks[static_cast<size_t>(i)], expected) << "segment " << i;
    }

    // Fewer frames than peaks: one peak per frame.
    Channels short100(1, std::vector<float>(100));
    for (int i = 0; i < 100; ++i)
        short100[0][static_cast<size_t>(i)] = (i % 2 ? -1.0f : 1.0f) * static_cast<float>(i) / 128.0f;
    const auto tiny = load(loader, writeAudio(folder.getChildFile("hundred.wav"), short100, 48000.0, 32));
    ASSERT_NE(tiny.sample, nullptr) << tiny.error;
    ASSERT_EQ(tiny.sample->peaks.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_FLOAT_EQ(tiny.sample->peaks[static_cast<size_t>(i)], static_cast<float>(i) / 128.0f);
}

TEST_F(SampleLoaderTest, NonFiniteAndHugeSamplesOfAFloatFileFollowTheDecodersRule) {
    Channels odd(1, std::vector<float>(64, 0.5f));
    odd[0][3] = std::numeric_limits<float>::quiet_NaN();
    odd[0][7] = std::numeric_limits<float>::infinity();
    odd[0][9] = -1e38f;
    const auto result = load(loader, writeAudio(folder.getChildFile("nan.wav"), odd, 48000.0, 32));
    ASSERT_NE(result.sample, nullptr) << result.error;
    EXPECT_EQ(result.sample->buffer.getSample(0, 3), 0.0f);
    EXPECT_EQ(result.sample->buffer.getSample(0, 7), 0.0f);
    EXPECT_EQ(result.sample->buffer.getSample(0, 8), 0.5f);
    EXPECT_EQ(result.sample->buffer.getSample(0, 9), -quillorn::decoder::kSampleCeiling);
    for (float peak : result.sample->peaks)
        EXPECT_TRUE(std::isfinite(peak) && peak <= quillorn::decoder::kSampleCeiling);
}

TEST_F(SampleLoaderTest, OnlyTheLengthLimitIsDecoded) {
    // One second beyond the limit, 8-bit mono (a 28.8 MB file) at 48 kHz, every
    // sample at +0.5.
    constexpr uint32_t kFrames = static_cast<uint32_t>(SampleLoader::kMaxFrames) + 48000;
    const auto le = [](uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i)
            text += static_cast<char>((value >> (8 * i)) & 0xff);
        return text;
    };
    std::string wav = "RIFF" + le(36 + kFrames, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(48000, 4) +
                      le(48000, 4) + le(1, 2) + le(8, 2) + "data" + le(kFrames, 4);
    wav.append(kFrames, static_cast<char>(0xC0));
    const auto file = writeBytes(folder.getChildFile("long.wav"), wav);
    wav.clear();
    wav.shrink_to_fit();

    const auto result = load(loader, file);
    ASSERT_NE(result.sample, nullptr) << result.error;
    EXPECT_EQ(result.sample->buffer.getNumSamples(), SampleLoader::kMaxFrames);
    EXPECT_EQ(result.sample->duration, 600.0);
    EXPECT_EQ(result.sample->buffer.getSample(0, static_cast<int>(SampleLoader::kMaxFrames) - 1), 0.5f);
    file.deleteFile();
}

TEST_F(SampleLoaderTest, WhatIsNotReadableAudioFailsWithItsMessage) {
    // A WAV file whose format chunk gives a sample rate of 0 (bytes 4 to 7 of the
    // chunk's content).
    auto zeroRate = quillorn::test::audioBytes("wav", quillorn::test::sine(1, 100, 8000.0), 8000.0);
    const auto format = zeroRate.find("fmt ");
    ASSERT_NE(format, std::string::npos);
    std::fill(zeroRate.begin() + static_cast<long>(format) + 12, zeroRate.begin() + static_cast<long>(format) + 16, '\0');
    // An M4A file begins with an "ftyp" box; this one has nothing after it.
    const std::string m4a = std::string("\0\0\0\x18" "ftypM4A \0\0\0\0M4A mp42", 24) + std::string(64, '\0');

    const struct {
        const char* name;
        juce::File file;
        const char* error;
    } cases[] = {
        {"text", writeBytes(folder.getChildFile("notes.wav"), "these are not samples\n"), SampleLoader::kNotAudio},
        {"empty", writeBytes(folder.getChildFile("empty.wav"), ""), SampleLoader::kNotAudio},
        {"rate 0", writeBytes(folder.getChildFile("zero rate.wav"), zeroRate), SampleLoader::kNotAudio},
        {"m4a", writeBytes(folder.getChildFile("tone.m4a"), m4a), SampleLoader::kNotAudio},
        {"missing", folder.getChildFile("nowhere.wav"), SampleLoader::kCannotRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = load(loader, c.file);
        EXPECT_EQ(result.sample, nullptr);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.calls, 1);
    }
}

TEST_F(SampleLoaderTest, DamagedFilesAreRefusedWithTheLoadersMessageOrHoldWhatTheirBytesCarry) {
    int index = 0;
    for (const auto& damaged : quillorn::test::damagedFiles()) {
        SCOPED_TRACE(damaged.name);
        // From a file, as picked or dropped, and from memory, as downloaded.
        const auto fromFile = load(loader, writeBytes(folder.getChildFile("damaged " + juce::String(++index)), damaged.bytes));
        std::string error;
        const auto fromMemory = loader.decode(
            std::make_unique<juce::MemoryInputStream>(damaged.bytes.data(), damaged.bytes.size(), false), error);
        for (const auto& [sample, message] : {std::pair{fromFile.sample, fromFile.error}, std::pair{fromMemory, error}}) {
            if (damaged.minFrames > 0) ASSERT_NE(sample, nullptr) << message;
            if (sample == nullptr) {
                EXPECT_EQ(message, damaged.refusal.empty() ? std::string(SampleLoader::kNotAudio) : damaged.refusal);
                continue;
            }
            EXPECT_GT(damaged.maxFrames, 0) << "refused files must not load";
            EXPECT_EQ(message, "");
            EXPECT_GE(sample->buffer.getNumSamples(), damaged.minFrames);
            EXPECT_LE(sample->buffer.getNumSamples(), damaged.maxFrames);
            EXPECT_EQ(sample->duration, sample->buffer.getNumSamples() / sample->sampleRate);
        }
    }
}

TEST_F(SampleLoaderTest, DecodeTakesAStreamAndLeavesTheRecordEmpty) {
    std::string error;
    EXPECT_EQ(loader.decode(nullptr, error), nullptr);
    EXPECT_EQ(error, SampleLoader::kCannotRead);

    const auto bytes = quillorn::test::audioBytes("wav", quillorn::test::sine(1, 480, 48000.0), 48000.0);
    error.clear();
    const auto sample = loader.decode(std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), true), error);
    ASSERT_NE(sample, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(sample->buffer.getNumSamples(), 480);
    EXPECT_EQ(sample->duration, 0.01);
    EXPECT_TRUE(sample->info.is_null());
    EXPECT_EQ(sample->id, "");
}

TEST_F(SampleLoaderTest, ResultsArriveOnTheMessageThreadAfterTheCallReturned) {
    auto result = std::make_shared<SampleResult>();
    bool returned = false;
    loader.loadFile(folder.getChildFile("nowhere.wav"), [&, result](auto sample, auto error) {
        EXPECT_TRUE(returned);
        recordInto(result)(std::move(sample), std::move(error));
    });
    returned = true;
    ASSERT_TRUE(pumpUntil([&] { return result->calls > 0; }));
    EXPECT_TRUE(result->onMessageThread);
}

TEST_F(SampleLoaderTest, OnlyRegularFilesAreReadAndAnythingElseSaysWhatItIs) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& odd : oddPaths(folder)) {
        SCOPED_TRACE(odd.name);
        const auto result = load(loader, odd.file);
        EXPECT_EQ(result.sample, nullptr);
        EXPECT_EQ(result.error, odd.reason);
        EXPECT_EQ(SampleLoader::fingerprint(odd.file), SampleLoader::fingerprint(folder.getChildFile("nothing")));
    }
    // Nothing waited for a writer or a terminal, and both threads are free.
    const auto good = load(loader, writeAudio(folder.getChildFile("good.wav"), quillorn::test::sine(1, 480, 48000.0), 48000.0));
    EXPECT_NE(good.sample, nullptr) << good.error;
    EXPECT_LT(secondsSince(start), 5.0);
}

// ---- Fingerprints -------------------------------------------------------------------

TEST(SampleFingerprint, HashesTheFirstAndLastPiecesOfAFile) {
    const auto folder = freshFolder("fingerprint");
    const auto small = repeated(1000, 'a');
    const auto middle = repeated(100 * 1024, 'b');
    const auto big = repeated(1 << 20, 'c');
    auto bigTwin = big;
    bigTwin[500000] ^= 0x55; // differs in the middle only
    auto bigOther = big;
    bigOther[(1 << 20) - 1] ^= 0x55; // differs in its last byte

    const auto piece = static_cast<size_t>(SampleLoader::kFingerprintPiece);
    const struct {
        const char* name;
        std::string bytes;
        std::string hashed;
    } cases[] = {
        {"1000 bytes: the content twice", small, small + small},
        {"100 KiB: two overlapping pieces", middle, middle.substr(0, piece) + middle.substr(middle.size() - piece)},
        {"1 MiB: first and last pieces", big, big.substr(0, piece) + big.substr(big.size() - piece)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = writeBytes(folder.getChildFile("f"), c.bytes);
        const auto fingerprint = SampleLoader::fingerprint(file);
        EXPECT_EQ(fingerprint, (nlohmann::json{{"bytes", c.bytes.size()}, {"hash", sha256Of(c.hashed)}}));
    }

    const auto print = [&](const std::string& bytes) {
        return SampleLoader::fingerprint(writeBytes(folder.getChildFile("g"), bytes));
    };
    EXPECT_EQ(print(big), print(bigTwin));
    EXPECT_NE(print(big), print(bigOther));
    EXPECT_NE(print(small), print(small.substr(1) + "!"));

    const auto missing = SampleLoader::fingerprint(folder.getChildFile("missing"));
    EXPECT_EQ(missing, (nlohmann::json{{"bytes", 0}, {"hash", sha256Of("")}}));
    const auto hash = missing["hash"].get<std::string>();
    EXPECT_EQ(hash.size(), 7u + 64u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef", 7), std::string::npos);
}

// ---- Finding a moved file --------------------------------------------------------------

class SampleRelink : public ::testing::Test {
protected:
    juce::File root = freshFolder("relink");
    juce::File old = root.getChildFile("kit");

    nlohmann::json record(const juce::File& where, const std::string& name) const {
        return {{"provider", "file"}, {"name", name}, {"path", where.getFullPathName().toStdString()}};
    }
};

TEST_F(SampleRelink, FindsTheFileWhereItWasOrBelowItsOldFolders) {
    const auto wasAt = old.getChildFile("snare.wav");
    const auto inPlace = writeBytes(wasAt, "x");
    EXPECT_EQ(SampleLoader::relink(record(wasAt, "snare.wav"), {}), inPlace);
    inPlace.deleteFile();

    const auto below = writeBytes(old.getChildFile("moved/deeper/snare.wav"), "x");
    EXPECT_EQ(SampleLoader::relink(record(wasAt, "snare.wav"), {}), below);
    below.deleteFile();

    const auto beside = writeBytes(root.getChildFile("elsewhere/snare.wav"), "x");
    EXPECT_EQ(SampleLoader::relink(record(wasAt, "snare.wav"), {}), beside);
    beside.deleteFile();

    const auto fallback = writeBytes(freshFolder("fallback").getChildFile("snare.wav"), "x");
    EXPECT_EQ(SampleLoader::relink(record(wasAt, "snare.wav"), fallback.getParentDirectory()), fallback);
    EXPECT_EQ(SampleLoader::relink(record(wasAt, "snare.wav"), {}), juce::File());

    // A path that is not absolute is no path; the name still counts in the folder.
    const nlohmann::json relative = {{"name", "snare.wav"}, {"path", "kit/snare.wav"}};
    EXPECT_EQ(SampleLoader::relink(relative, fallback.getParentDirectory()), fallback);
    const nlohmann::json home = {{"name", "nothing.wav"}, {"path", "~/snare.wav"}};
    EXPECT_EQ(SampleLoader::relink(home, {}), juce::File());
}

TEST_F(SampleRelink, ANameThatIsNoPlainFileNameFindsNothing) {
    writeBytes(old.getChildFile("sub/kick.wav"), "x");
    writeBytes(old.getChildFile("sub/hat.wav"), "x");
    const auto wasAt = old.getChildFile("gone.wav");
    for (const std::string name : {"", ".", "..", "*.wav", "*", "?ick.wav", "sub/kick.wav", "../kit/sub/kick.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SampleLoader::relink(record(wasAt, name), old.getChildFile("sub")), juce::File());
    }
    // A name with wildcard characters is found only when a file carries it.
    const auto literal = writeBytes(old.getChildFile("sub/*.wav"), "x");
    EXPECT_EQ(SampleLoader::relink(record(wasAt, "*.wav"), {}), literal);
    // Records of the wrong shape find nothing either.
    EXPECT_EQ(SampleLoader::relink(nlohmann::json::array(), old), juce::File());
    EXPECT_EQ(SampleLoader::relink({{"name", 3}, {"path", true}}, old), juce::File());
}

TEST_F(SampleRelink, ASearchThroughALinkCycleEnds) {
    const auto a = old.getChildFile("a");
    a.createDirectory();
    ASSERT_TRUE(old.createSymbolicLink(a.getChildFile("loop"), false));
    ASSERT_TRUE(a.createSymbolicLink(old.getChildFile("b-to-a"), false));
    EXPECT_EQ(SampleLoader::relink(record(old.getChildFile("missing.wav"), "missing.wav"), {}), juce::File());

    // Links are followed: a file reached through one is found.
    const auto outside = writeBytes(freshFolder("outside").getChildFile("far.wav"), "x");
    ASSERT_TRUE(outside.getParentDirectory().createSymbolicLink(old.getChildFile("link"), false));
    EXPECT_EQ(SampleLoader::relink(record(old.getChildFile("far.wav"), "far.wav"), {}).getFileName(), "far.wav");
}

TEST_F(SampleRelink, OnlyRegularFilesAreFoundAndWhatLiesAtThePathSaysWhyNot) {
    old.createDirectory();
    for (const auto& odd : oddPaths(old)) {
        SCOPED_TRACE(odd.name);
        std::string whyNot;
        const auto name = odd.file.getFileName().toStdString();
        EXPECT_EQ(SampleLoader::relink(record(odd.file, name), {}, &whyNot), juce::File());
        EXPECT_EQ(whyNot, odd.reason);
    }
    // A regular file of the name deeper down is found past a FIFO of the name.
    const auto wasAt = old.getChildFile("moved/pipe.wav");
    const auto deeper = writeBytes(old.getChildFile("moved/deeper/pipe.wav"), "x");
    std::string whyNot = "unset";
    EXPECT_EQ(SampleLoader::relink(record(wasAt, "pipe.wav"), {}, &whyNot), deeper);
    EXPECT_EQ(whyNot, "");
    // Nothing at the path, nothing of the name: no reason but that.
    EXPECT_EQ(SampleLoader::relink(record(old.getChildFile("gone.wav"), "gone.wav"), {}, &whyNot), juce::File());
    EXPECT_EQ(whyNot, "");
}

// The searches of one restore share their walks: each finds what a search of its
// own finds, whatever was searched before it in the same folders.
TEST_F(SampleRelink, SearchesSharingTheirWalksFindWhatEachFindsAlone) {
    const auto one = writeBytes(old.getChildFile("a/one.wav"), "x");
    const auto two = writeBytes(old.getChildFile("b/two.wav"), "x");
    const auto three = writeBytes(old.getChildFile("b/c/three.wav"), "x");
    old.getChildFile("d").createDirectory();
    ASSERT_EQ(::mkfifo(old.getChildFile("d/four.wav").getFullPathName().toRawUTF8(), 0600), 0);
    const auto four = writeBytes(old.getChildFile("e/f/four.wav"), "x");
    const auto five = writeBytes(root.getChildFile("elsewhere/five.wav"), "x");
    const struct {
        const char* name;
        juce::File found;
    } searches[] = {{"three.wav", three},   {"one.wav", one},     {"nothing.wav", {}}, {"three.wav", three},
                    {"four.wav", four},     {"two.wav", two},     {"five.wav", five},  {"one.wav", one},
                    {"nothing.wav", {}},    {"five.wav", five}};
    const auto shared = SampleLoader::newSearches();
    for (const auto& search : searches) {
        SCOPED_TRACE(search.name);
        const auto wasAt = old.getChildFile(search.name);
        EXPECT_EQ(SampleLoader::relink(record(wasAt, search.name), {}), search.found);
        EXPECT_EQ(SampleLoader::relink(record(wasAt, search.name), {}, nullptr, shared.get()), search.found);
    }
}

// The searches of one restore visit a bounded number of entries together; past it
// they find only what lies at a path or right in the old folder.
TEST_F(SampleRelink, SearchesOfOneRestoreEndAtTheirTotal) {
    const auto deep = writeBytes(root.getChildFile("a/x/y/deep.wav"), "x"); // the third entry of a's walk
    const auto deeper = writeBytes(root.getChildFile("b/p/q/deeper.wav"), "x");
    const auto direct = writeBytes(root.getChildFile("b/direct.wav"), "x");
    const auto searches = SampleLoader::newSearches(3);
    EXPECT_EQ(SampleLoader::relink(record(root.getChildFile("a/deep.wav"), "deep.wav"), {}, nullptr, searches.get()), deep);
    EXPECT_EQ(SampleLoader::relink(record(root.getChildFile("b/deeper.wav"), "deeper.wav"), {}, nullptr, searches.get()),
              juce::File());
    EXPECT_EQ(SampleLoader::relink(record(root.getChildFile("b/direct.wav"), "direct.wav"), {}, nullptr, searches.get()),
              direct);
    EXPECT_EQ(SampleLoader::relink(record(root.getChildFile("b/gone/direct.wav"), "direct.wav"), {}, nullptr, searches.get()),
              direct);
    EXPECT_EQ(SampleLoader::relink(record(root.getChildFile("b/deeper.wav"), "deeper.wav"), {}), deeper) << "alone";
}

// Searches whose restore another replaced look no further than the path and its
// folder; their loads that find nothing say the search was given up.
TEST_F(SampleRelink, EndedSearchesLookNoFurther) {
    const auto deep = writeBytes(old.getChildFile("x/y/deep.wav"), "x");
    const auto direct = writeBytes(old.getChildFile("direct.wav"), "x");
    const auto elsewhere = writeBytes(root.getChildFile("elsewhere/a/b.wav"), "x");
    const auto searches = SampleLoader::newSearches();
    EXPECT_EQ(SampleLoader::relink(record(root.getChildFile("elsewhere/b.wav"), "b.wav"), {}, nullptr, searches.get()),
              elsewhere);
    SampleLoader::endSearches(*searches);
    EXPECT_EQ(SampleLoader::relink(record(old.getChildFile("deep.wav"), "deep.wav"), {}, nullptr, searches.get()),
              juce::File());
    EXPECT_EQ(SampleLoader::relink(record(old.getChildFile("gone/direct.wav"), "direct.wav"), {}, nullptr, searches.get()),
              direct);
    EXPECT_EQ(SampleLoader::relink(record(direct, "direct.wav"), {}, nullptr, searches.get()), direct);

    SampleLoader loader;
    auto result = std::make_shared<SampleResult>();
    loader.relinkAndLoad(record(old.getChildFile("deep.wav"), "deep.wav"), searches, recordInto(result));
    ASSERT_TRUE(pumpUntil([&] { return result->calls > 0; }, 10000));
    EXPECT_EQ(result->sample, nullptr);
    EXPECT_EQ(result->error, SampleLoader::kSearchEnded);
    EXPECT_EQ(SampleLoader::relink(record(old.getChildFile("deep.wav"), "deep.wav"), {}), deep) << "alone";
}

int openDescriptors() {
    return quillorn::test::namesIn(juce::File("/proc/self/fd")).size();
}

// A walk that found its file part way holds folders open until its restore ends:
// a restore searching forty folders holds only a few of them, and the searches
// still find what they would alone.
TEST_F(SampleRelink, WalksLeftPartWayHoldFewFoldersOpen) {
    constexpr int kFolders = 40;
    for (int i = 0; i < kFolders; ++i) {
        // The file sits in one of seven folders: the walk mostly stops before the last.
        for (int k = 0; k < 6; ++k) writeBytes(root.getChildFile("f" + juce::String(i) + "/other" + juce::String(k) + "/o.wav"), "x");
        writeBytes(root.getChildFile("f" + juce::String(i) + "/sub/x.wav"), "x");
        writeBytes(root.getChildFile("f" + juce::String(i) + "/sub/deeper/y.wav"), "x");
    }
    const int before = openDescriptors();
    {
        const auto searches = SampleLoader::newSearches();
        for (int i = 0; i < kFolders; ++i) {
            const auto folder = root.getChildFile("f" + juce::String(i));
            EXPECT_EQ(SampleLoader::relink(record(folder.getChildFile("x.wav"), "x.wav"), {}, nullptr, searches.get()),
                      folder.getChildFile("sub/x.wav"));
        }
        // Eight walks are kept open, each holding at most the three folders down to
        // the deepest (f<i>, f<i>/sub, f<i>/sub/deeper); forty would hold about 120.
        EXPECT_LE(openDescriptors() - before, 8 * 3);
        for (int i = 0; i < kFolders; ++i) {
            const auto folder = root.getChildFile("f" + juce::String(i));
            EXPECT_EQ(SampleLoader::relink(record(folder.getChildFile("y.wav"), "y.wav"), {}, nullptr, searches.get()),
                      folder.getChildFile("sub/deeper/y.wav"));
            EXPECT_EQ(SampleLoader::relink(record(folder.getChildFile("x.wav"), "x.wav"), {}, nullptr, searches.get()),
                      folder.getChildFile("sub/x.wav"));
        }
        EXPECT_LE(openDescriptors() - before, 8 * 3);
    }
    EXPECT_LE(openDescriptors(), before);
}

// ---- Restoring a file that may have moved -------------------------------------------------

SampleResult relinkAndLoad(SampleLoader& loader, const nlohmann::json& record,
                           std::shared_ptr<SampleLoader::Searches> searches = {}) {
    auto result = std::make_shared<SampleResult>();
    loader.relinkAndLoad(record, std::move(searches), recordInto(result));
    EXPECT_EQ(result->calls, 0) << "never before the call returned";
    EXPECT_TRUE(pumpUntil([&] { return result->calls > 0; }, 30000)) << record.dump();
    return *result;
}

// The search and the decoding run on a loader thread: a moved file loads under its
// new path; nothing found says so; what lies at the path and is no file says what.
TEST(SampleSearches, ARecordedFileIsLookedForAndDecodedOnALoaderThread) {
    SampleLoader loader;
    const auto root = freshFolder("restore-file");
    const auto moved = writeAudio(root.getChildFile("kit/moved/loop.wav"), quillorn::test::sine(2, 4800, 48000.0), 48000.0);
    const nlohmann::json record{{"provider", "file"},
                                {"name", "loop.wav"},
                                {"path", root.getChildFile("kit/loop.wav").getFullPathName().toStdString()}};
    const auto found = relinkAndLoad(loader, record);
    EXPECT_TRUE(found.onMessageThread);
    ASSERT_NE(found.sample, nullptr) << found.error;
    EXPECT_EQ(found.error, "");
    EXPECT_EQ(found.sample->id, "file:loop.wav");
    EXPECT_EQ(found.sample->info["path"], moved.getFullPathName().toStdString());
    EXPECT_EQ(found.sample->buffer.getNumSamples(), 4800);

    const nlohmann::json gone{{"provider", "file"},
                              {"name", "gone.wav"},
                              {"path", root.getChildFile("kit/gone.wav").getFullPathName().toStdString()}};
    const auto missing = relinkAndLoad(loader, gone);
    EXPECT_EQ(missing.sample, nullptr);
    EXPECT_EQ(missing.error, SampleLoader::kNotFound);

    const nlohmann::json device{{"provider", "file"}, {"name", "ptmx"}, {"path", "/dev/ptmx"}};
    const auto refused = relinkAndLoad(loader, device);
    EXPECT_EQ(refused.sample, nullptr);
    EXPECT_EQ(refused.error, "is a device, not a file");

    const auto text = writeBytes(root.getChildFile("kit/other/notes.wav"), "not audio");
    const nlohmann::json notAudio{{"provider", "file"},
                                  {"name", "notes.wav"},
                                  {"path", root.getChildFile("kit/notes.wav").getFullPathName().toStdString()}};
    EXPECT_EQ(relinkAndLoad(loader, notAudio).error, SampleLoader::kNotAudio);
}

// Many restores of one patch at once, on both threads, sharing their walks of / and
// /dev: each ends, none finds a file, and a moved file among them is found.
TEST(SampleSearches, LoadsOfOneRestoreShareTheirWalks) {
    SampleLoader loader;
    const auto root = freshFolder("restore-many");
    writeAudio(root.getChildFile("kit/moved/loop.wav"), quillorn::test::sine(1, 480, 48000.0), 48000.0);
    // One search of / alone, for the measure.
    const auto alone = std::chrono::steady_clock::now();
    EXPECT_EQ(SampleLoader::relink({{"name", "quillorn-gone.wav"}, {"path", "/quillorn-gone.wav"}}, {}), juce::File());
    const double oneSearch = secondsSince(alone);

    const auto searches = SampleLoader::newSearches();
    constexpr int kLoads = 40;
    auto results = std::make_shared<std::vector<std::string>>();
    auto moved = std::make_shared<SampleResult>();
    for (int i = 0; i < kLoads; ++i) {
        const std::string name = "quillorn-gone-" + std::to_string(i) + ".wav";
        loader.relinkAndLoad({{"provider", "file"}, {"name", name}, {"path", (i % 2 == 0 ? "/dev/" : "/") + name}},
                             searches, [results](auto sample, std::string error) {
                                 results->push_back(sample == nullptr ? error : "a sample");
                             });
        if (i == kLoads / 2)
            loader.relinkAndLoad({{"provider", "file"},
                                  {"name", "loop.wav"},
                                  {"path", root.getChildFile("kit/loop.wav").getFullPathName().toStdString()}},
                                 searches, recordInto(moved));
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return results->size() == kLoads && moved->calls == 1; }, 60000));
    // Twenty searches of / on each thread would take twenty times as long.
    EXPECT_LT(secondsSince(start), 4.0 * oneSearch + 0.5) << "one search of / takes " << oneSearch << " s";
    EXPECT_EQ(std::count(results->begin(), results->end(), SampleLoader::kNotFound), kLoads);
    ASSERT_NE(moved->sample, nullptr) << moved->error;
    EXPECT_EQ(moved->sample->buffer.getNumSamples(), 480);
}

// The loader goes while its threads search / and /dev: every search looks at the
// stop flag at each entry, so it is gone at once, no thread killed, no callback run.
TEST(SampleSearches, SearchesEndWithTheLoader) {
    KeptLog log;
    for (const auto wait : {0ms, 20ms, 100ms}) {
        SCOPED_TRACE(wait.count());
        int calls = 0;
        auto loader = std::make_unique<SampleLoader>();
        for (int i = 0; i < 8; ++i) {
            const std::string name = "quillorn-gone-" + std::to_string(i) + ".wav";
            // A search of its own each: nothing is shared.
            loader->relinkAndLoad({{"provider", "file"}, {"name", name}, {"path", (i % 2 == 0 ? "/dev/" : "/") + name}},
                                  nullptr, [&calls](auto, auto) { ++calls; });
        }
        std::this_thread::sleep_for(wait);
        const auto start = std::chrono::steady_clock::now();
        loader.reset();
        EXPECT_LT(secondsSince(start), 0.25);
        pumpUntil([] { return false; }, 100);
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(log.all().find("killing thread"), std::string::npos) << log.all();
}

// A raised stop flag ends a search at the next entry, having found nothing.
TEST_F(SampleRelink, ARaisedStopFlagEndsASearch) {
    const auto deep = writeBytes(old.getChildFile("x/y/deep.wav"), "x");
    const auto direct = writeBytes(old.getChildFile("direct.wav"), "x");
    std::atomic<bool> stop{true};
    EXPECT_EQ(SampleLoader::relink(record(old.getChildFile("deep.wav"), "deep.wav"), {}, nullptr, nullptr, &stop), juce::File());
    EXPECT_EQ(SampleLoader::relink(record(direct, "direct.wav"), {}, nullptr, nullptr, &stop), direct) << "no search";
    stop = false;
    EXPECT_EQ(SampleLoader::relink(record(old.getChildFile("deep.wav"), "deep.wav"), {}, nullptr, nullptr, &stop), deep);
}

// ---- One decoded copy per file, and a budget --------------------------------------------

// Every load of one file reads one decoded copy: in one loader, in two, and under
// another name of the same file; a copy elsewhere, or the file changed in place,
// is another file.
TEST(SampleSharing, EveryLoadOfAFileReadsOneDecodedCopy) {
    const auto folder = freshFolder("sharing");
    const auto file = writeAudio(folder.getChildFile("loop.wav"), quillorn::test::sine(2, 48000, 48000.0), 48000.0);
    const auto alias = folder.getChildFile("alias.wav");
    ASSERT_EQ(::link(file.getFullPathName().toRawUTF8(), alias.getFullPathName().toRawUTF8()), 0);
    const auto copy = folder.getChildFile("copy.wav");
    ASSERT_TRUE(file.copyFileTo(copy));
    const int held = samplestore::samplesHeld();
    const int64_t used = samplestore::bytesInUse();
    const int64_t bytes = SampleAudio::bytesFor(2, 48000);

    SampleLoader first, second;
    const auto a = load(first, file), b = load(first, file), c = load(second, alias);
    ASSERT_NE(a.sample, nullptr);
    ASSERT_NE(b.sample, nullptr);
    ASSERT_NE(c.sample, nullptr);
    EXPECT_EQ(a.sample->audio, b.sample->audio);
    EXPECT_EQ(a.sample->audio, c.sample->audio);
    EXPECT_EQ(c.sample->buffer.getReadPointer(1), a.sample->buffer.getReadPointer(1)) << "a view of the same frames";
    EXPECT_EQ(c.sample->id, "file:alias.wav") << "each load keeps its own name and record";
    EXPECT_EQ(samplestore::samplesHeld(), held + 1);
    EXPECT_EQ(samplestore::bytesInUse(), used + bytes);

    const auto other = load(second, copy);
    ASSERT_NE(other.sample, nullptr);
    EXPECT_NE(other.sample->audio, a.sample->audio);
    EXPECT_EQ(samplestore::bytesInUse(), used + 2 * bytes);

    // The same length written again: decoded again, the old copy left to its holders.
    writeAudio(file, quillorn::test::sine(2, 48000, 48000.0, 880.0), 48000.0);
    ASSERT_TRUE(file.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(2)));
    const auto rewritten = load(first, file);
    ASSERT_NE(rewritten.sample, nullptr);
    EXPECT_NE(rewritten.sample->audio, a.sample->audio);
    EXPECT_NE(rewritten.sample->buffer.getSample(0, 1), a.sample->buffer.getSample(0, 1));

    // Decoding the same bytes from memory (downloads) shares too.
    const auto wav = quillorn::test::audioBytes("wav", quillorn::test::sine(1, 4800, 48000.0), 48000.0);
    std::string error;
    const auto m1 = first.decode(std::make_unique<juce::MemoryInputStream>(wav.data(), wav.size(), false), error);
    const auto m2 = second.decode(std::make_unique<juce::MemoryInputStream>(wav.data(), wav.size(), false), error);
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1->audio, m2->audio);
}

// Many loads of one file at once, from two loaders: one decoding, the others wait
// for it and share what it made.
TEST(SampleSharing, LoadsOfOneFileAtOnceDecodeItOnce) {
    const auto folder = freshFolder("at-once");
    const auto file = writeAudio(folder.getChildFile("long.wav"), quillorn::test::sine(2, 100000, 48000.0), 48000.0);
    const std::string bytes = quillorn::test::fileBytes(file.getFullPathName().toStdString());
    auto counts = std::make_shared<SlowSource::Counts>();
    const auto opener = [&](const juce::File&, std::string&, std::string& identity) {
        identity = "one file";
        return std::make_unique<SlowSource>(bytes, 0ms, 1 << 20, counts);
    };
    SampleLoader first, second;
    first.setFileOpener(opener);
    second.setFileOpener(opener);
    constexpr int kLoads = 8;
    std::vector<std::shared_ptr<SampleResult>> results;
    for (int i = 0; i < kLoads; ++i) {
        results.push_back(std::make_shared<SampleResult>());
        (i % 2 ? first : second).loadFile(file, recordInto(results.back()));
    }
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(results.begin(), results.end(), [](const auto& r) { return r->calls > 0; });
    }));
    for (const auto& r : results) {
        ASSERT_NE(r->sample, nullptr) << r->error;
        EXPECT_EQ(r->sample->audio, results.front()->sample->audio);
    }
    // Each load reads the file's two ends for its fingerprint; one reads it all.
    const auto ends = static_cast<int64_t>(2 * SampleLoader::kFingerprintPiece);
    EXPECT_LT(counts->bytes.load(), kLoads * ends + 2 * static_cast<int64_t>(bytes.size()));
}

// Decoded samples stay within the budget, each counted once at its final size; a
// load beyond it is refused with its message, and fits again once samples are let
// go.
TEST(SampleSharing, ALoadBeyondTheBudgetIsRefused) {
    const auto folder = freshFolder("budget");
    const auto one = writeAudio(folder.getChildFile("one.wav"), quillorn::test::sine(2, 48000, 48000.0), 48000.0);
    const auto two = writeAudio(folder.getChildFile("two.wav"), quillorn::test::sine(2, 48000, 48000.0, 660.0), 48000.0);
    // Room for one second of stereo and a half.
    const int64_t copy = SampleAudio::bytesFor(2, 48000);
    const Budget budget(samplestore::bytesInUse() + copy + copy / 2);
    SampleLoader loader;

    auto first = load(loader, one);
    ASSERT_NE(first.sample, nullptr) << first.error;
    const auto second = load(loader, two);
    EXPECT_EQ(second.sample, nullptr);
    EXPECT_EQ(second.error, SampleLoader::kOverBudget);
    // Another load of what is held costs nothing.
    EXPECT_NE(load(loader, one).sample, nullptr);

    first = {};
    const auto again = load(loader, two);
    EXPECT_NE(again.sample, nullptr) << again.error;
}

// A file rewritten in place with its size and modification time put back (touch
// -r, rsync --inplace -t), here only in its middle, so that its fingerprint (its
// two ends) is the same too: a new load reads the new audio, while the sample a
// block holds keeps the old.
TEST(SampleSharing, AFileRewrittenInPlaceWithItsTimePutBackIsReadAgain) {
    const auto folder = freshFolder("in-place");
    const auto file = writeAudio(folder.getChildFile("loop.wav"), quillorn::test::sine(2, 96000, 48000.0), 48000.0);
    const std::string path = file.getFullPathName().toStdString();
    constexpr int kMiddle = 48000; // a frame far from both ends
    SampleLoader loader;
    const auto before = load(loader, file);
    ASSERT_NE(before.sample, nullptr) << before.error;
    const float oldValue = before.sample->buffer.getSample(0, kMiddle);
    const auto print = SampleLoader::fingerprint(file);

    struct stat old {};
    ASSERT_EQ(::stat(path.c_str(), &old), 0);
    std::this_thread::sleep_for(20ms); // past the file system's clock tick
    {
        // The same file, not a new one: 16-bit frames of full scale around the middle.
        std::fstream rewrite(path, std::ios::binary | std::ios::in | std::ios::out);
        rewrite.seekp(static_cast<std::streamoff>(old.st_size / 2 - 4096));
        const std::string loud(8192, '\x7f');
        rewrite.write(loud.data(), static_cast<std::streamsize>(loud.size()));
        ASSERT_TRUE(rewrite.good());
    }
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    ASSERT_EQ(now.st_ino, old.st_ino);
    ASSERT_EQ(now.st_size, old.st_size);
    ASSERT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
    ASSERT_FALSE(now.st_ctim.tv_sec == old.st_ctim.tv_sec && now.st_ctim.tv_nsec == old.st_ctim.tv_nsec)
        << "the file system keeps change times finer than 20 ms";
    ASSERT_EQ(SampleLoader::fingerprint(file), print);

    const auto after = load(loader, file);
    ASSERT_NE(after.sample, nullptr) << after.error;
    EXPECT_NE(after.sample->audio, before.sample->audio);
    EXPECT_NE(after.sample->buffer.getSample(0, kMiddle), oldValue);
    EXPECT_EQ(before.sample->buffer.getSample(0, kMiddle), oldValue) << "the old copy stays whole for whoever holds it";
}

// Files whose headers claim more than they hold or a sample can use, on disk as a
// drop or a patch names them (a sparse file of 1 GiB, a dense one of 30 MB): each
// refused with what it claimed, quickly, the host's memory and sample budget as
// they were.
TEST(SampleLoaderClaims, HostileFilesAreRefusedWithTheirClaimAndTheHostsMemoryUnchanged) {
    const auto folder = freshFolder("claims");
    SampleLoader loader;
    int index = 0;
    for (const auto& bomb : quillorn::test::sizedBombs()) {
        SCOPED_TRACE(bomb.name);
        const auto file = folder.getChildFile("bomb " + juce::String(++index));
        ASSERT_TRUE(quillorn::test::writeSized(file.getFullPathName().toStdString(), bomb));
        const int64_t used = samplestore::bytesInUse();
        const quillorn::test::PeakRise peak;
        const auto start = std::chrono::steady_clock::now();
        const auto result = load(loader, file);
        EXPECT_LT(secondsSince(start), 1.0);
        EXPECT_EQ(result.sample, nullptr);
        EXPECT_EQ(result.error, bomb.refusal);
        EXPECT_EQ(samplestore::bytesInUse(), used);
        if (peak.measured()) EXPECT_LT(peak.kb(), 16 * 1024) << "KiB above what the process held";
        file.deleteFile();
    }
}

// ---- Stopping with loads in flight --------------------------------------------------------

// The loader goes while both its threads read a source that gives 4 bytes every
// 50 ms (as a FIFO or a terminal would hold them for ever) and a third load waits:
// it is gone at once, no thread killed, no callback run.
TEST(SampleLoaderLifetime, AStuckReadEndsWithTheLoader) {
    const auto wav = quillorn::test::audioBytes("wav", quillorn::test::sine(2, 48000, 48000.0), 48000.0);
    auto counts = std::make_shared<SlowSource::Counts>();
    KeptLog log;
    int calls = 0;
    auto loader = std::make_unique<SampleLoader>();
    loader->setFileOpener([&](const juce::File&, std::string&, std::string&) {
        return std::make_unique<SlowSource>(wav, 50ms, 4, counts);
    });
    for (int i = 0; i < 3; ++i)
        loader->loadFile(juce::File("/stuck/" + juce::String(i) + ".wav"), [&calls](auto, auto) { ++calls; });
    const auto reading = std::chrono::steady_clock::now();
    while (counts->reads < 4 && secondsSince(reading) < 10.0) std::this_thread::sleep_for(5ms);
    ASSERT_GE(counts->reads.load(), 4);

    const auto start = std::chrono::steady_clock::now();
    loader.reset();
    EXPECT_LT(secondsSince(start), 1.0);
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.all().find("killing thread"), std::string::npos) << log.all();
}

// The loader goes while a reader decodes ten minutes, and again while its frames
// arrive: the reader is killed at once, and nothing of it is held.
TEST(SampleLoaderLifetime, ABusyDecodingEndsWithTheLoader) {
    const auto file = quillorn::test::writeSilentFlac(freshFolder("busy").getChildFile("ten minutes.flac"), 600.0, 48000.0, 2);
    const int64_t used = samplestore::bytesInUse();
    KeptLog log;
    for (const bool arriving : {false, true}) {
        SCOPED_TRACE(arriving ? "frames arriving" : "decoding");
        int calls = 0;
        auto loader = std::make_unique<SampleLoader>();
        loader->loadFile(file, [&calls](auto, auto) { ++calls; });
        const auto waiting = std::chrono::steady_clock::now();
        const auto underWay = [&] {
            return arriving ? samplestore::bytesInUse() > used : !quillorn::reader::runningReaders().empty();
        };
        while (!underWay() && secondsSince(waiting) < 30.0) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(underWay());
        const auto readers = quillorn::reader::runningReaders();
        ASSERT_EQ(readers.size(), 1u);

        const auto start = std::chrono::steady_clock::now();
        loader.reset();
        EXPECT_LT(secondsSince(start), kQuickCloseSeconds);
        pumpUntil([] { return false; }, 200);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(samplestore::bytesInUse(), used);
        EXPECT_TRUE(quillorn::reader::runningReaders().empty());
        EXPECT_NE(::kill(readers.front(), 0), 0) << "the reader is gone";
    }
    EXPECT_EQ(log.all().find("killing thread"), std::string::npos) << log.all();
}

// A pipe nobody writes into stands for a file on a hung mount: a reader's read of
// it never returns. Two such loads and a third queued: the loader goes at once,
// its readers killed, no thread killed, no callback run.
TEST(SampleLoaderLifetime, AReadThatNeverReturnsEndsWithTheLoader) {
    int hung[2];
    ASSERT_EQ(::pipe(hung), 0);
    KeptLog log;
    int calls = 0;
    auto loader = std::make_unique<SampleLoader>();
    loader->setFileOpener([&](const juce::File&, std::string&, std::string& identity) {
        identity = "hung";
        return std::make_unique<quillorn::reader::DescriptorSource>(hung[0], -1, false);
    });
    for (int i = 0; i < 3; ++i)
        loader->loadFile(juce::File("/hung/" + juce::String(i) + ".wav"), [&calls](auto, auto) { ++calls; });
    const auto waiting = std::chrono::steady_clock::now();
    while (quillorn::reader::runningReaders().size() < 2 && secondsSince(waiting) < 10.0) std::this_thread::sleep_for(2ms);
    const auto readers = quillorn::reader::runningReaders();
    ASSERT_EQ(readers.size(), 2u);

    const auto start = std::chrono::steady_clock::now();
    loader.reset();
    EXPECT_LT(secondsSince(start), 0.25);
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(quillorn::reader::runningReaders().empty());
    for (const pid_t reader : readers) EXPECT_NE(::kill(reader, 0), 0) << "the reader is gone";
    EXPECT_EQ(log.all().find("killing thread"), std::string::npos) << log.all();
    ::close(hung[0]);
    ::close(hung[1]);
}

// ---- Sample readers ------------------------------------------------------------------------

// A reader's memory, its CPU time and the decoding's deadline each refuse a sample
// with their own reason; this process holds nothing of it.
TEST(SampleReaders, TheirLimitsRefuseASampleWithTheirReason) {
    const auto folder = freshFolder("limits");
    const auto tenMinutes = quillorn::test::writeSilentFlac(folder.getChildFile("ten minutes.flac"), 600.0, 48000.0, 2);
    // A packet for every 16 frames: ten minutes take the decoder seconds of CPU time.
    const auto busy = writeBytes(folder.getChildFile("busy.flac"), quillorn::test::silentFlac(28'800'000, 48000, 2, 16));
    int hung[2];
    ASSERT_EQ(::pipe(hung), 0);
    const int64_t used = samplestore::bytesInUse();

    const struct {
        const char* name;
        juce::File file;
        int64_t memoryBytes;
        int cpuSeconds;
        int deadlineMs;
        const char* error;
    } cases[] = {
        {"memory", tenMinutes, int64_t{32} << 20, quillorn::reader::kDecodeCpuSeconds, SampleLoader::kDecodeDeadlineMs,
         SampleLoader::kTooMuchMemory},
        {"CPU time", busy, quillorn::reader::kDecodeMemoryBytes, 1, SampleLoader::kDecodeDeadlineMs, SampleLoader::kTooSlow},
        {"deadline", juce::File("/hung.wav"), quillorn::reader::kDecodeMemoryBytes, quillorn::reader::kDecodeCpuSeconds,
         300, SampleLoader::kTooSlow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SampleLoader loader;
        loader.setReaderLimits(c.memoryBytes, c.cpuSeconds);
        loader.setDecodeDeadline(c.deadlineMs);
        if (c.file == juce::File("/hung.wav"))
            loader.setFileOpener([&](const juce::File&, std::string&, std::string&) {
                return std::make_unique<quillorn::reader::DescriptorSource>(hung[0], -1, false);
            });
        const int64_t before = residentKb();
        const auto start = std::chrono::steady_clock::now();
        const auto result = load(loader, c.file);
        EXPECT_EQ(result.sample, nullptr);
        EXPECT_EQ(result.error, c.error);
        EXPECT_LT(secondsSince(start), 15.0);
        EXPECT_LT(residentKb() - before, 16 * 1024) << "this process holds nothing of it";
        EXPECT_EQ(samplestore::bytesInUse(), used);
    }
    ::close(hung[0]);
    ::close(hung[1]);

    // With their usual limits, the ten minutes load.
    SampleLoader loader;
    const auto result = load(loader, tenMinutes);
    ASSERT_NE(result.sample, nullptr) << result.error;
    EXPECT_EQ(result.sample->buffer.getNumSamples(), SampleLoader::kMaxFrames);
}

// A reader killed from outside, or one that answers anything malformed (a stand-in
// for a reader that has been turned), refuses its sample alone; other loads carry
// on.
TEST(SampleReaders, AReaderKilledOrBrokenRefusesOnlyItsSample) {
    const auto folder = freshFolder("broken");
    const auto good = writeAudio(folder.getChildFile("good.wav"), quillorn::test::sine(2, 4800, 48000.0), 48000.0);
    int hung[2];
    ASSERT_EQ(::pipe(hung), 0);
    SampleLoader loader;
    loader.setFileOpener([&](const juce::File& file, std::string& reason, std::string& identity) -> std::unique_ptr<quillorn::decoder::ByteSource> {
        if (file.getFileName() == "hung.wav") return std::make_unique<quillorn::reader::DescriptorSource>(hung[0], -1, false);
        quillorn::files::FileFacts facts;
        const int fd = quillorn::files::openRegularFile(file.getFullPathName().toStdString(), reason, &facts);
        if (fd < 0) return nullptr;
        identity = facts.identity;
        return std::make_unique<quillorn::reader::DescriptorSource>(fd, facts.size, true);
    });
    auto killed = std::make_shared<quillorn::test::SampleResult>();
    loader.loadFile(juce::File("/hung.wav"), recordInto(killed));
    const auto waiting = std::chrono::steady_clock::now();
    while (quillorn::reader::runningReaders().empty() && secondsSince(waiting) < 10.0) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(quillorn::reader::runningReaders().size(), 1u);
    const auto other = load(loader, good);
    EXPECT_NE(other.sample, nullptr) << other.error;
    ::kill(quillorn::reader::runningReaders().front(), SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return killed->calls > 0; }));
    EXPECT_EQ(killed->error, SampleLoader::kReaderFailed);
    ::close(hung[0]);
    ::close(hung[1]);

    for (const char* mode : {"garbage", "short", "huge", "crash"}) {
        SCOPED_TRACE(mode);
        ::setenv("QUILLORN_FAKE_READER", mode, 1);
        quillorn::reader::setProgram(QUILLORN_FAKE_SAMPLE_READER);
        const auto broken = load(loader, writeAudio(folder.getChildFile(juce::String(mode) + ".wav"),
                                                    quillorn::test::sine(1, 480, 48000.0), 48000.0));
        quillorn::reader::setProgram("");
        EXPECT_EQ(broken.sample, nullptr);
        EXPECT_EQ(broken.error, SampleLoader::kReaderFailed);
        EXPECT_NE(load(loader, writeAudio(folder.getChildFile(juce::String(mode) + " after.wav"),
                                          quillorn::test::sine(1, 480, 48000.0), 48000.0)).sample, nullptr);
    }
}

// ---- Copying a picked file ------------------------------------------------------------

TEST(SampleCopy, KeepsOneCopyPerContentUnderTheFileName) {
    SampleLoader loader;
    const auto from = freshFolder("picked");
    const auto into = freshFolder("kept").getChildFile("Samples");
    const auto first = writeBytes(from.getChildFile("loop.wav"), repeated(5000, 'p'));
    const auto other = writeBytes(from.getChildFile("other/loop.wav"), repeated(5000, 'q'));

    const auto copy = [&](const juce::URL& source) {
        struct Copy {
            int calls = 0;
            juce::File file;
            std::string error;
        };
        auto result = std::make_shared<Copy>();
        loader.copyIn(source, into, [result](juce::File file, std::string error) {
            ++result->calls;
            result->file = file;
            result->error = std::move(error);
        });
        EXPECT_TRUE(pumpUntil([&] { return result->calls > 0; }));
        return *result;
    };

    const auto kept = copy(juce::URL(first));
    EXPECT_EQ(kept.error, "");
    EXPECT_EQ(kept.file, into.getChildFile("loop.wav"));
    EXPECT_TRUE(kept.file.hasIdenticalContentTo(first));

    const auto again = copy(juce::URL(first));
    EXPECT_EQ(again.file, kept.file);

    const auto renamed = copy(juce::URL(other));
    EXPECT_EQ(renamed.error, "");
    EXPECT_NE(renamed.file, kept.file);
    EXPECT_EQ(renamed.file.getParentDirectory(), into);
    EXPECT_TRUE(renamed.file.getFileName().startsWith("loop"));
    EXPECT_TRUE(renamed.file.hasIdenticalContentTo(other));

    for (const auto& source : {juce::URL(from.getChildFile("nothing.wav")), juce::URL(from),
                               juce::URL("https://example.org/loop.wav"), juce::URL(writeBytes(from.getChildFile("zero"), ""))}) {
        SCOPED_TRACE(source.toString(false));
        const auto failed = copy(source);
        EXPECT_EQ(failed.error, SampleLoader::kCannotCopy);
        EXPECT_EQ(failed.file, juce::File());
    }
    // Two kept files and no temporary ones.
    EXPECT_EQ(into.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ(into.getNumberOfChildFiles(juce::File::findFiles, "*.part"), 0);
}

// ---- Default sounds ------------------------------------------------------------------

TEST(DefaultSounds, TheTwoSamplerTypesHaveOneAndNoOtherTypeDoes) {
    const auto sample = quillorn::plugin::defaultSound("source.sample");
    EXPECT_EQ(sample["id"], 223835);
    EXPECT_TRUE(sample["id"].is_number_integer());
    EXPECT_EQ(sample["name"], "[Synth] ambient key");
    EXPECT_EQ(sample["duration"], 7.68);
    EXPECT_TRUE(sample["duration"].is_number_float());

    const auto granular = quillorn::plugin::defaultSound("source.granular");
    EXPECT_EQ(granular["id"], 191167);
    EXPECT_EQ(granular["name"], "Piano drone");
    EXPECT_EQ(granular["duration"], 14.8608);

    for (const auto& sound : {sample, granular}) {
        EXPECT_EQ(sound["provider"], "freesound");
        EXPECT_EQ(sound["license"], "CC0");
        EXPECT_EQ(sound["licenseUrl"], "http://creativecommons.org/publicdomain/zero/1.0/");
        for (const char* key : {"username", "preview", "url"})
            EXPECT_TRUE(sound[key].is_string()) << key;
        EXPECT_EQ(sound["preview"].get<std::string>().rfind("https://", 0), 0u);
        EXPECT_EQ(sound["url"].get<std::string>().rfind("https://", 0), 0u);
    }

    for (const char* type : {"fx.convolver", "source.recorder", "source.sample-gen", "source.tone", ""})
        EXPECT_TRUE(quillorn::plugin::defaultSound(type).is_null()) << type;

    quillorn::plugin::setDefaultSoundPreviewBase("http://127.0.0.1:9");
    EXPECT_EQ(quillorn::plugin::defaultSound("source.granular")["preview"], "http://127.0.0.1:9/191167");
    quillorn::plugin::setDefaultSoundPreviewBase("");
    EXPECT_EQ(quillorn::plugin::defaultSound("source.granular")["preview"], granular["preview"]);
}

} // namespace
