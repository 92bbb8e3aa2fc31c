// The sample decoder: every format against the fixtures' known signal, the rule
// for decoded values, the limits (frames, channels, a stop request), lengths that
// follow the bytes and never a header, and the damaged and hostile files.
#include "support/resident_memory.h"
#include "sample_decoder.h"
#include "sample_files.h"
#include "slow_source.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <unistd.h>

namespace quillorn::decoder {
namespace {

using test::decoderFixture;
using test::kSignalFrames;
using test::kSignalRate;
using test::signalSample;

class Quiet : public ::testing::Environment {
    void SetUp() override { silenceLibraryMessages(); }
};
const auto* const quiet = ::testing::AddGlobalTestEnvironment(new Quiet);

std::vector<float> channelOf(const DecodedAudio& audio, int channel) {
    std::vector<float> values(static_cast<std::size_t>(audio.frames()));
    audio.copyChannel(channel, values.data());
    return values;
}

Status decodeBytes(const std::string& bytes, DecodedAudio& out, const Options& options = {}) {
    MemorySource source(bytes.data(), bytes.size());
    return decode(source, options, out);
}

// Correlation of a decoded channel with the known signal, the decoded frame `lag`
// standing for signal frame 0; and the ratio of their RMS levels.
struct Likeness {
    double correlation = 0.0;
    double level = 0.0;
};
Likeness likeness(const std::vector<float>& decoded, int channel, int64_t lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int64_t i = 0; i < kSignalFrames && i + lag < static_cast<int64_t>(decoded.size()); ++i) {
        const double x = signalSample(channel, i);
        const double y = decoded[static_cast<std::size_t>(i + lag)];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return {xy / std::sqrt(xx * yy + 1e-30), std::sqrt(yy / xx)};
}

// ---- Formats ---------------------------------------------------------------------

TEST(SampleDecoder, EveryFormatGivesTheKnownSignal) {
    struct Case {
        const char* file;
        int sourceChannels;
        int64_t minFrames, maxFrames;
        bool exact;  // lossless: every value equals the signal's
        int64_t lag; // a lossy file: where the signal starts (raw AAC keeps the encoder's delay)
    };
    const Case cases[] = {
        {"signal-alac.m4a", 2, kSignalFrames, kSignalFrames, true, 0},
        {"signal-alac.caf", 2, kSignalFrames, kSignalFrames, true, 0},
        {"signal-pcm24.caf", 2, kSignalFrames, kSignalFrames, true, 0},
        // An MP4's edit list trims the encoder's delay and its padding.
        {"signal-aac.m4a", 2, kSignalFrames, kSignalFrames, false, 0},
        {"signal-aac-indexed-first.m4a", 2, kSignalFrames, kSignalFrames, false, 0},
        {"signal-6ch.m4a", 6, kSignalFrames, kSignalFrames, false, 0},
        // Raw AAC says nothing of either: whole frames of 1024, one of delay.
        {"signal.aac", 2, kSignalFrames + 1024, kSignalFrames + 2048, false, 1024},
        // Ogg Vorbis ends where its stream says (FFmpeg 5.1 would give 11136 frames).
        {"signal.ogg", 2, kSignalFrames, kSignalFrames, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FileSource file(decoderFixture(c.file));
        ASSERT_TRUE(file.opened()) << file.error();
        DecodedAudio audio;
        ASSERT_EQ(decode(file, {}, audio), Status::Decoded);
        EXPECT_EQ(audio.sampleRate(), kSignalRate);
        EXPECT_EQ(audio.channels(), 2);
        EXPECT_EQ(audio.sourceChannels(), c.sourceChannels);
        EXPECT_GE(audio.frames(), c.minFrames);
        EXPECT_LE(audio.frames(), c.maxFrames);
        for (int channel = 0; channel < 2; ++channel) {
            const auto values = channelOf(audio, channel);
            if (c.exact) {
                for (int64_t i = 0; i < kSignalFrames; ++i)
                    ASSERT_EQ(values[static_cast<std::size_t>(i)], signalSample(channel, i)) << "channel " << channel << " frame " << i;
                continue;
            }
            // AAC is lossy: the same waveform at the same level (within 1 dB).
            const Likeness l = likeness(values, channel, c.lag);
            EXPECT_GT(l.correlation, 0.97) << "channel " << channel;
            EXPECT_NEAR(20.0 * std::log10(l.level), 0.0, 1.0) << "channel " << channel;
        }

        // From memory (a download) the same as from the file.
        const std::string bytes = test::fileBytes(decoderFixture(c.file));
        DecodedAudio fromMemory;
        ASSERT_EQ(decodeBytes(bytes, fromMemory), Status::Decoded);
        ASSERT_EQ(fromMemory.frames(), audio.frames());
        EXPECT_EQ(channelOf(fromMemory, 0), channelOf(audio, 0));
        EXPECT_EQ(channelOf(fromMemory, 1), channelOf(audio, 1));
    }
}

TEST(SampleDecoder, IntegerValuesConvertExactlyByTheirFullScale) {
    // 8-bit unsigned, 16-, 24- and 32-bit frames of one channel: their minimum, 0,
    // a small value and their maximum.
    struct Case {
        int bits;
        std::string data;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {8, std::string("\x00\x80\x81\xff", 4), {-1.0f, 0.0f, 1.0f / 128, 127.0f / 128}},
        {16, test::littleEndian(0x8000, 2) + test::littleEndian(0, 2) + test::littleEndian(1, 2) + test::littleEndian(0x7fff, 2),
         {-1.0f, 0.0f, 1.0f / 32768, 32767.0f / 32768}},
        {24, test::littleEndian(0x800000, 3) + test::littleEndian(0, 3) + test::littleEndian(1, 3) + test::littleEndian(0x7fffff, 3),
         {-1.0f, 0.0f, 1.0f / 8388608, 8388607.0f / 8388608}},
        {32, test::littleEndian(0x80000000u, 4) + test::littleEndian(0, 4) + test::littleEndian(256, 4) + test::littleEndian(0x7fffff00, 4),
         {-1.0f, 0.0f, 256.0f / 2147483648.0f, 2147483392.0f / 2147483648.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        DecodedAudio audio;
        ASSERT_EQ(decodeBytes(test::wavBytes(1, 22050, c.bits, false, c.data), audio), Status::Decoded);
        EXPECT_EQ(audio.channels(), 1);
        EXPECT_EQ(audio.sampleRate(), 22050);
        EXPECT_EQ(channelOf(audio, 0), c.expected);
    }
}

// ---- The rule for values -------------------------------------------------------------

TEST(SampleDecoder, EveryValueIsFiniteAndWithinTheCeiling) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float tiny = std::numeric_limits<float>::denorm_min();
    const std::vector<float> in = {nan, inf, -inf, 1e38f, -1e38f, 4.0f, -4.0f, 4.0001f, 3.5f, -1.0f, 0.25f, -0.0f, tiny};
    const std::vector<float> out = {0.0f, 0.0f, 0.0f, 4.0f, -4.0f, 4.0f, -4.0f, 4.0f, 3.5f, -1.0f, 0.25f, -0.0f, tiny};
    ASSERT_EQ(kSampleCeiling, 4.0f);

    std::vector<float> values = in;
    limitSamples(values.data(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], out[i]) << i;
        EXPECT_EQ(std::signbit(values[i]), std::signbit(out[i])) << i;
    }

    // A float file holding them decodes by the same rule.
    DecodedAudio audio;
    ASSERT_EQ(decodeBytes(test::wavBytes(1, 48000, 32, true, test::floatData(in)), audio), Status::Decoded);
    const auto decoded = channelOf(audio, 0);
    ASSERT_EQ(decoded.size(), out.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], out[i]) << i;
}

// ---- Limits ----------------------------------------------------------------------------

TEST(SampleDecoder, FramesStopAtTheLimitAndAStopRequestEndsDecoding) {
    for (const char* name : {"signal-alac.m4a", "signal-aac.m4a", "signal.aac", "signal-pcm24.caf"}) {
        SCOPED_TRACE(name);
        const std::string bytes = test::fileBytes(decoderFixture(name));
        Options options;
        options.maxFrames = 3000;
        DecodedAudio audio;
        ASSERT_EQ(decodeBytes(bytes, audio, options), Status::Decoded);
        EXPECT_EQ(audio.frames(), 3000);

        std::atomic<bool> stop{true};
        options.stop = &stop;
        DecodedAudio stopped;
        EXPECT_EQ(decodeBytes(bytes, stopped, options), Status::Stopped);
        EXPECT_EQ(stopped.frames(), 0);
    }
    EXPECT_EQ(kMaxSampleFrames, 28'800'000);
}

// A source that gives a few bytes a read and waits before each: the stop flag and
// the deadline are seen inside the reads of every road (the first look at the
// file, the index check, FFmpeg's demuxer, libvorbisfile), so decoding ends
// within a read of either.
TEST(SampleDecoder, AStopOrTheDeadlineEndsDecodingASlowSourceWithinARead) {
    using namespace std::chrono_literals;
    for (const char* name : {"signal-pcm24.caf", "signal-aac.m4a", "signal.ogg", "signal.aac"}) {
        SCOPED_TRACE(name);
        const std::string bytes = test::fileBytes(decoderFixture(name));
        const auto timed = [](const std::function<Status()>& run, double& seconds) {
            const auto start = std::chrono::steady_clock::now();
            const Status status = run();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return status;
        };

        // 8 bytes every 10 ms: minutes for the whole file.
        test::SlowSource late(bytes, 10ms, 8);
        Options options;
        options.deadline = std::chrono::steady_clock::now() + 200ms;
        DecodedAudio audio;
        double seconds = 0.0;
        EXPECT_EQ(timed([&] { return decode(late, options, audio); }, seconds), Status::TooSlow);
        EXPECT_GE(seconds, 0.19);
        EXPECT_LT(seconds, 1.0);
        EXPECT_EQ(audio.frames(), 0);

        test::SlowSource stopped(bytes, 10ms, 8);
        std::atomic<bool> stop{false};
        Options stoppable;
        stoppable.stop = &stop;
        std::thread stopper([&] {
            std::this_thread::sleep_for(150ms);
            stop = true;
        });
        EXPECT_EQ(timed([&] { return decode(stopped, stoppable, audio); }, seconds), Status::Stopped);
        stopper.join();
        EXPECT_LT(seconds, 1.0);
        EXPECT_LT(stopped.counts()->bytes.load(), static_cast<int64_t>(bytes.size()));
    }
}

TEST(SampleDecoder, MemoryForDecodedFramesIsAskedForBlockByBlock) {
    // Two blocks and a bit of stereo: three asks of a block's bytes each.
    constexpr int64_t kFrames = 2 * DecodedAudio::kBlockFrames + 100;
    constexpr int64_t kBlockBytes = 2 * DecodedAudio::kBlockFrames * 4;
    const std::string wav = test::wavBytes(2, 48000, 16, false, std::string(kFrames * 4, '\x01'));
    std::vector<int64_t> asked;
    Options options;
    options.grow = [&](int64_t bytes) {
        asked.push_back(bytes);
        return true;
    };
    DecodedAudio audio;
    ASSERT_EQ(decodeBytes(wav, audio, options), Status::Decoded);
    EXPECT_EQ(asked, std::vector<int64_t>(3, kBlockBytes));
    EXPECT_EQ(audio.heldBytes(), 3 * kBlockBytes);

    // Taking a channel frees its blocks as it copies them.
    std::vector<float> left(static_cast<std::size_t>(kFrames));
    const auto expected = channelOf(audio, 0);
    audio.takeChannel(0, left.data());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(audio.heldBytes(), 3 * kBlockBytes / 2);

    // A refusal ends decoding, whatever was decoded before it.
    int allowed = 2;
    options.grow = [&](int64_t) { return allowed-- > 0; };
    DecodedAudio refused;
    EXPECT_EQ(decodeBytes(wav, refused, options), Status::OverBudget);
    EXPECT_EQ(refused.frames(), 0);
}

TEST(SampleDecoder, ChannelsBeyondTheSecondAreCut) {
    // Three channels, each holding one value.
    std::string data;
    for (int frame = 0; frame < 10; ++frame)
        for (int channel = 0; channel < 3; ++channel) data += test::littleEndian(static_cast<uint64_t>(8192 * (channel + 1)), 2);
    DecodedAudio audio;
    ASSERT_EQ(decodeBytes(test::wavBytes(3, 48000, 16, false, data), audio), Status::Decoded);
    EXPECT_EQ(audio.channels(), 2);
    EXPECT_EQ(audio.sourceChannels(), 3);
    EXPECT_EQ(channelOf(audio, 0), std::vector<float>(10, 0.25f));
    EXPECT_EQ(channelOf(audio, 1), std::vector<float>(10, 0.5f));
}

TEST(SampleDecoder, ReadsFilesAndSaysWhenItCannot) {
    FileSource missing("/nonexistent/quillorn/sample.wav");
    EXPECT_FALSE(missing.opened());
    EXPECT_FALSE(missing.error().empty());
    DecodedAudio audio;
    EXPECT_EQ(decode(missing, {}, audio), Status::CannotRead);

    FileSource folder(QUILLORN_DECODER_FIXTURES);
    EXPECT_FALSE(folder.opened());
    EXPECT_EQ(folder.error(), "is a folder");
}

// ---- Damaged and hostile files ------------------------------------------------------

TEST(SampleDecoder, DamagedFilesAreRefusedOrHoldOnlyTheFramesTheirBytesCarry) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (const auto& file : test::damagedFiles()) {
        SCOPED_TRACE(file.name);
        DecodedAudio audio;
        const Status status = decodeBytes(file.bytes, audio);
        EXPECT_EQ(audio.refusal(), file.refusal);
        if (!file.refusal.empty()) {
            EXPECT_EQ(status, Status::Refused);
            continue;
        }
        if (file.maxFrames == 0) {
            EXPECT_TRUE(status == Status::NotAudio || status == Status::NoFrames) << static_cast<int>(status);
            continue;
        }
        if (file.minFrames > 0) ASSERT_EQ(status, Status::Decoded);
        if (status != Status::Decoded) continue;
        EXPECT_GE(audio.frames(), file.minFrames);
        EXPECT_LE(audio.frames(), file.maxFrames);
        for (int channel = 0; channel < audio.channels(); ++channel)
            for (float v : channelOf(audio, channel)) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= kSampleCeiling);
    }
    // A header's claim never becomes memory: the whole table stays within a few
    // megabytes (ten minutes of silence, as a 4 GB claim once gave, is 230 MB).
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
}

TEST(SampleDecoder, ACutFileHoldsWhatItsBytesCarry) {
    // 16-bit stereo data of 100 frames under a header claiming a thousand times
    // more; then the same cut after 60 frames and a half.
    std::string data;
    for (int i = 0; i < 200; ++i) data += test::littleEndian(static_cast<uint64_t>(i * 100), 2);
    for (const auto& [bytes, frames] : {std::pair{test::wavBytes(2, 48000, 16, false, data, 400000), int64_t{100}},
                                        std::pair{test::wavBytes(2, 48000, 16, false, data.substr(0, 242), 400), int64_t{60}}}) {
        DecodedAudio audio;
        ASSERT_EQ(decodeBytes(bytes, audio), Status::Decoded);
        ASSERT_EQ(audio.frames(), frames);
        const auto right = channelOf(audio, 1);
        EXPECT_EQ(right.back(), static_cast<float>((2 * frames - 1) * 100) / 32768.0f);
    }
}

// ---- Metadata --------------------------------------------------------------------

// Tags with a cover, LIST and bext chunks, a cover in an M4A: none of it changes
// a frame.
TEST(SampleDecoder, FilesWithTagsAndMetadataDecodeAsIfTheyHeldNone) {
    for (const auto& file : test::taggedFiles()) {
        SCOPED_TRACE(file.name);
        DecodedAudio tagged, plain;
        ASSERT_EQ(decodeBytes(file.plain, plain), Status::Decoded);
        ASSERT_EQ(decodeBytes(file.tagged, tagged), Status::Decoded) << tagged.refusal();
        EXPECT_EQ(tagged.sampleRate(), plain.sampleRate());
        ASSERT_EQ(tagged.channels(), plain.channels());
        ASSERT_EQ(tagged.frames(), plain.frames());
        for (int channel = 0; channel < plain.channels(); ++channel)
            EXPECT_EQ(channelOf(tagged, channel), channelOf(plain, channel)) << "channel " << channel;
    }
}

// What FFmpeg alone turns into gigabytes (in seconds, looking at no stop flag)
// is refused before it sees a byte, in little time and memory: from memory as
// downloads come, and from files of their own size, sparse or dense.
TEST(SampleDecoder, EveryHostileClaimIsRefusedWithinASecondAndAFewMegabytes) {
    const auto decodeTimed = [](ByteSource& source, DecodedAudio& audio, double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        const Status status = decode(source, {}, audio);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status;
    };
    for (const auto& bomb : test::madeBombs()) {
        SCOPED_TRACE(bomb.name);
        MemorySource source(bomb.bytes.data(), bomb.bytes.size());
        const test::PeakRise peak;
        DecodedAudio audio;
        double seconds = 0.0;
        const Status status = decodeTimed(source, audio, seconds);
        EXPECT_EQ(status, bomb.refusal.empty() ? Status::Decoded : Status::Refused);
        EXPECT_EQ(audio.refusal(), bomb.refusal);
        if (status == Status::Decoded) EXPECT_GE(audio.frames(), bomb.minFrames);
        EXPECT_LT(seconds, 1.0);
        if (peak.measured()) EXPECT_LT(peak.kb(), 8 * 1024) << "KiB above what the process held";
    }

    std::string folder = "/tmp/quillorn-bombs-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    int index = 0;
    for (const auto& bomb : test::sizedBombs()) {
        SCOPED_TRACE(bomb.name);
        const std::string path = folder + "/bomb" + std::to_string(++index);
        ASSERT_TRUE(test::writeSized(path, bomb));
        FileSource file(path);
        ASSERT_TRUE(file.opened()) << file.error();
        const test::PeakRise peak;
        DecodedAudio audio;
        double seconds = 0.0;
        EXPECT_EQ(decodeTimed(file, audio, seconds), Status::Refused);
        EXPECT_EQ(audio.refusal(), bomb.refusal);
        EXPECT_LT(seconds, 1.0);
        if (peak.measured()) EXPECT_LT(peak.kb(), 8 * 1024) << "KiB above what the process held";
        ::unlink(path.c_str());
    }
    ::rmdir(folder.c_str());
}

} // namespace
} // namespace quillorn::decoder
