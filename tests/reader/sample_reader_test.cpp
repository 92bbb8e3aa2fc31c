// The sample reader program and its asking side: readers decode what the decoder
// decodes in-process, bit for bit, and refuse what it refuses; their memory and CPU
// limits bite with their own reasons while this process's memory stays as it was;
// they can open nothing; a read that never returns ends at the deadline or the
// stop, a reader killed from outside or answering anything malformed fails its
// own reading only; readers of one process share its memory.
#include "decoder/sample_files.h"
#include "support/resident_memory.h"
#include "descriptor_source.h"
#include "reader/flac_bytes.h"
#include "regular_file.h"
#include "sample_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillorn::test {
namespace {

using reader::Outcome;
using namespace std::chrono_literals;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// Waits up to a second for a killed reader to be gone.
bool goneSoon(pid_t pid) {
    const auto start = std::chrono::steady_clock::now();
    while (alive(pid) && secondsSince(start) < 1.0) std::this_thread::sleep_for(2ms);
    return !alive(pid);
}

// A file of `bytes` in a folder of this test run.
std::string fileOf(const std::string& name, const std::string& bytes) {
    static const std::string folder = [] {
        char pattern[] = "/tmp/quillorn-reader-test-XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct Read {
    Outcome outcome = Outcome::Failed;
    reader::Format format;
    reader::Ends ends;
    std::vector<float> channels[2];
    pid_t pid = -1;
};

reader::Reading::Options optionsFor(bool wantEnds = true) {
    reader::Reading::Options options;
    options.wantEnds = wantEnds;
    options.deadline = std::chrono::steady_clock::now() + 60s;
    return options;
}

// A whole reading of the descriptor `input`.
Read readDescriptor(int input, reader::Reading::Options options) {
    Read read;
    auto room = reader::Room::take(options.limits.memoryBytes, nullptr);
    auto reading = reader::Reading::start(std::move(*room), input, options, read.outcome);
    if (reading == nullptr) return read;
    read.pid = reading->pid();
    if (options.wantEnds && (read.outcome = reading->ends(read.ends)) != Outcome::Decoded) return read;
    if ((read.outcome = reading->format(read.format)) != Outcome::Decoded) return read;
    float* into[2] = {};
    for (int c = 0; c < read.format.channels; ++c) {
        read.channels[c].resize(static_cast<std::size_t>(read.format.frames));
        into[c] = read.channels[c].data();
    }
    read.outcome = reading->frames(into);
    return read;
}

// A whole reading of a file, opened as the loader opens one.
Read readFile(const std::string& path, reader::Reading::Options options = optionsFor()) {
    std::string why;
    const int fd = files::openRegularFile(path, why);
    EXPECT_GE(fd, 0) << path << ": " << why;
    Read read = readDescriptor(fd, options);
    ::close(fd);
    return read;
}

// The stand-in program answering in `mode` (fake_sample_reader.cpp) while it lives.
struct FakeReader {
    explicit FakeReader(const char* mode) {
        ::setenv("QUILLORN_FAKE_READER", mode, 1);
        reader::setProgram(QUILLORN_FAKE_SAMPLE_READER);
    }
    ~FakeReader() { reader::setProgram(""); }
};

// What a reader gives for `bytes` is what the decoder gives in this process: the
// same outcome, and the same audio bit for bit; and the file's ends.
void expectAsInProcess(const std::string& name, const std::string& bytes) {
    SCOPED_TRACE(name);
    decoder::silenceLibraryMessages(); // this process's decoding of damaged files
    decoder::MemorySource memory(bytes.data(), bytes.size());
    decoder::DecodedAudio expected;
    const decoder::Status status = decoder::decode(memory, decoder::Options{}, expected);
    const Read read = readFile(fileOf("file", bytes));
    ASSERT_EQ(read.outcome, reader::outcomeOf(status));
    std::string first, last;
    EXPECT_EQ(read.ends.size, reader::readEnds(memory, first, last));
    EXPECT_EQ(read.ends.first, first);
    EXPECT_EQ(read.ends.last, last);
    if (status != decoder::Status::Decoded) return;
    ASSERT_EQ(read.format.channels, expected.channels());
    EXPECT_EQ(read.format.sourceChannels, expected.sourceChannels());
    EXPECT_EQ(read.format.sampleRate, expected.sampleRate());
    ASSERT_EQ(read.format.frames, expected.frames());
    std::vector<float> values(static_cast<std::size_t>(expected.frames()));
    for (int c = 0; c < expected.channels(); ++c) {
        expected.copyChannel(c, values.data());
        EXPECT_EQ(std::memcmp(values.data(), read.channels[c].data(), values.size() * sizeof(float)), 0) << "channel " << c;
    }
}

// ---- Decoding --------------------------------------------------------------------------

TEST(SampleReader, DecodesEveryFormatAsTheDecoderDoesInProcess) {
    for (const char* fixture : {"signal-aac.m4a", "signal-alac.m4a", "signal-6ch.m4a", "signal-aac-fragmented.m4a",
                                "signal-pcm16.mov", "signal-pcm24.caf", "signal-alac.caf", "signal.aac", "signal.ogg"})
        expectAsInProcess(fixture, fileBytes(decoderFixture(fixture)));
    std::string wav;
    for (int64_t frame = 0; frame < kSignalFrames; ++frame)
        for (int c = 0; c < 2; ++c) wav += littleEndian(static_cast<uint16_t>(signalValue(c, frame)), 2);
    expectAsInProcess("wav", wavBytes(2, kSignalRate, 16, false, wav));
    expectAsInProcess("float wav", wavBytes(1, 48000, 32, true, floatData({0.5f, -0.25f, 1e30f, -1e30f})));
    expectAsInProcess("flac", silentFlac(100000, 48000, 2, 4096));
}

TEST(SampleReader, RefusesDamagedAndHostileFilesAsTheDecoderDoes) {
    for (const auto& damaged : damagedFiles()) expectAsInProcess(damaged.name, damaged.bytes);
}

// A download's body reaches a reader in a sealed memory file; no ends are asked for.
TEST(SampleReader, ReadsBytesHandedInAMemoryFile) {
    const std::string bytes = fileBytes(decoderFixture("signal.ogg"));
    decoder::MemorySource memory(bytes.data(), bytes.size());
    const int held = reader::memoryFile(memory, nullptr);
    ASSERT_GE(held, 0);
    EXPECT_EQ(::write(held, "x", 1), -1) << "sealed";
    const Read read = readDescriptor(held, optionsFor(false));
    ::close(held);
    ASSERT_EQ(read.outcome, Outcome::Decoded);
    EXPECT_EQ(read.format.frames, kSignalFrames);
    EXPECT_NEAR(read.channels[0][100], signalSample(0, 100), 0.02f);

    std::atomic<bool> stop{true};
    EXPECT_EQ(reader::memoryFile(memory, &stop), -1);
}

// ---- Limits ----------------------------------------------------------------------------

struct TenMinutes {
    std::string path = fileOf("ten minutes.flac", silentFlac(28'800'000, 48000, 2, 4096));
};

const TenMinutes& tenMinutes() {
    static const TenMinutes files;
    return files;
}

// Ten minutes of stereo at 48 kHz, the longest sample, fit a reader's memory.
TEST(SampleReaderLimits, TheLongestSampleFitsAReader) {
    const Read read = readFile(tenMinutes().path);
    ASSERT_EQ(read.outcome, Outcome::Decoded);
    EXPECT_EQ(read.format.channels, 2);
    EXPECT_EQ(read.format.frames, decoder::kMaxSampleFrames);
}

TEST(SampleReaderLimits, AMemoryHungryDecodingIsRefusedForItsMemory) {
    const int64_t before = residentKb();
    auto options = optionsFor();
    options.limits.memoryBytes = int64_t{32} << 20;
    const auto start = std::chrono::steady_clock::now();
    const Read read = readFile(tenMinutes().path, options);
    EXPECT_EQ(read.outcome, Outcome::TooMuchMemory);
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_LT(residentKb() - before, 16 * 1024) << "this process holds nothing of it";
    EXPECT_TRUE(goneSoon(read.pid));
}

// A packet every 16 frames: ten minutes take the decoder seconds of CPU time.
TEST(SampleReaderLimits, ACpuHungryDecodingIsRefusedForItsTime) {
    const std::string busy = fileOf("busy.flac", silentFlac(28'800'000, 48000, 2, 16));
    const int64_t before = residentKb();
    auto options = optionsFor();
    options.limits.cpuSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    const Read read = readFile(busy, options);
    EXPECT_EQ(read.outcome, Outcome::TooSlow);
    EXPECT_LT(secondsSince(start), 15.0);
    EXPECT_LT(residentKb() - before, 16 * 1024);
    EXPECT_TRUE(goneSoon(read.pid));
}

// A reader that has been turned can open no file, make no socket and no process,
// and map no shared or executable memory (the stand-in bounds itself with the
// reader's own code, then tries).
TEST(SampleReaderLimits, AReaderCanOpenNothing) {
    const FakeReader escaping("escape");
    const std::string bytes = "anything";
    decoder::MemorySource memory(bytes.data(), bytes.size());
    const int held = reader::memoryFile(memory, nullptr);
    auto room = reader::Room::take(reader::kDecodeMemoryBytes, nullptr);
    Outcome failure;
    auto reading = reader::Reading::start(std::move(*room), held, optionsFor(false), failure);
    ::close(held);
    ASSERT_NE(reading, nullptr);
    reader::Format format;
    ASSERT_EQ(reading->format(format), Outcome::Decoded);
    EXPECT_EQ(format.sourceChannels - 1, 0) << "what worked: open 1, socket 2, fork 4, shared 8, exec 16, write 32";
}

// ---- Ending readings --------------------------------------------------------------------

// Reads `input` until 300 ms from now, when the stop is raised (`byStop`) or the
// deadline passes: what the reading gave, and the seconds it took.
std::pair<Read, double> readEndedSoon(int input, reader::Reading::Options options, bool byStop) {
    std::atomic<bool> stop{false};
    options.stop = &stop;
    options.deadline = std::chrono::steady_clock::now() + (byStop ? 60s : 300ms);
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        if (byStop) stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    Read read = readDescriptor(input, options);
    const double took = secondsSince(start);
    stopper.join();
    return {std::move(read), took};
}

// A pipe nobody writes into stands for a hung mount: the reader's first read never
// returns. The deadline and the stop end the reading at once, its reader killed.
TEST(SampleReader, AReadThatNeverReturnsEndsAtTheDeadlineOrTheStop) {
    // The program runs already (its start, once, is no reading's time).
    ASSERT_EQ(readFile(decoderFixture("signal.ogg")).outcome, Outcome::Decoded);
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "deadline");
        int hung[2];
        ASSERT_EQ(::pipe(hung), 0);
        const auto [read, took] = readEndedSoon(hung[0], optionsFor(), byStop);
        EXPECT_EQ(read.outcome, byStop ? Outcome::Stopped : Outcome::TooSlow);
        EXPECT_GT(took, 0.25);
        EXPECT_LT(took, 1.0);
        EXPECT_TRUE(goneSoon(read.pid));
        EXPECT_TRUE(reader::runningReaders().empty());
        ::close(hung[0]);
        ::close(hung[1]);
    }
}

// A reader killed from outside fails its reading, and only it: the next reads.
TEST(SampleReader, AReaderKilledFromOutsideFailsOnlyItsReading) {
    int hung[2];
    ASSERT_EQ(::pipe(hung), 0);
    Read killed;
    std::thread waiting([&] { killed = readDescriptor(hung[0], optionsFor()); });
    const auto start = std::chrono::steady_clock::now();
    while (reader::runningReaders().empty() && secondsSince(start) < 10.0) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(reader::runningReaders().size(), 1u);
    ::kill(reader::runningReaders().front(), SIGKILL);
    waiting.join();
    EXPECT_EQ(killed.outcome, Outcome::Failed);
    ::close(hung[0]);
    ::close(hung[1]);

    EXPECT_EQ(readFile(decoderFixture("signal-alac.caf")).outcome, Outcome::Decoded);
}

// Whatever a reader says is outside input: anything malformed fails its reading,
// values that are not finite or too loud are limited, and the next reading (of a
// reader that is whole again) goes as usual.
TEST(SampleReader, AnswersThatAreMalformedFailTheReading) {
    std::mutex lock;
    std::string said;
    reader::setProblemLog([&](const std::string& line) {
        const std::lock_guard held(lock);
        said += line + "\n";
    });
    const std::string bytes = fileBytes(decoderFixture("signal.ogg"));
    const auto readWith = [&](const char* mode) {
        const FakeReader fake(mode);
        decoder::MemorySource memory(bytes.data(), bytes.size());
        const int held = reader::memoryFile(memory, nullptr);
        Read read = readDescriptor(held, optionsFor(false));
        ::close(held);
        return read;
    };
    for (const char* mode : {"garbage", "short", "huge", "crash", "refused-control", "refused-long"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(readWith(mode).outcome, Outcome::Failed);
    }
    const Read wild = readWith("wild");
    ASSERT_EQ(wild.outcome, Outcome::Decoded) << said;
    EXPECT_EQ(wild.channels[0], (std::vector<float>{0.0f, 0.0f, -decoder::kSampleCeiling, 0.5f}));

    EXPECT_EQ(readFile(decoderFixture("signal-aac.m4a")).outcome, Outcome::Decoded) << said;
    reader::setProblemLog(nullptr);
}

// The program's start can take seconds on a busy machine; one that never answers
// holds a reading only until its stop or its deadline, and is ended.
TEST(SampleReader, AProgramThatDoesNotAnswerHoldsAReadingOnlyUntilItsStopOrDeadline) {
    const std::string bytes = fileBytes(decoderFixture("signal.ogg"));
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "deadline");
        const FakeReader mute("mute");
        decoder::MemorySource memory(bytes.data(), bytes.size());
        const int held = reader::memoryFile(memory, nullptr);
        const auto [read, took] = readEndedSoon(held, optionsFor(false), byStop);
        ::close(held);
        EXPECT_EQ(read.outcome, byStop ? Outcome::Stopped : Outcome::TooSlow);
        EXPECT_LT(took, 1.5);
    }
    EXPECT_EQ(readFile(decoderFixture("signal-aac.m4a")).outcome, Outcome::Decoded);
}

TEST(SampleReader, AMissingProgramFailsTheReadingAndSaysSo) {
    std::mutex lock;
    std::vector<std::string> said;
    reader::setProblemLog([&](const std::string& line) {
        const std::lock_guard held(lock);
        said.push_back(line);
    });
    reader::setProgram("/nonexistent/quillorn-sample-reader");
    EXPECT_EQ(readFile(decoderFixture("signal-aac.m4a")).outcome, Outcome::Failed);
    reader::setProgram("");
    reader::setProblemLog(nullptr);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("missing: /nonexistent/quillorn-sample-reader"), std::string::npos) << said[0];
}

// ---- The process's memory for readers ------------------------------------------------------

TEST(SampleReaderRooms, ReadersOfOneProcessShareItsMemory) {
    auto first = reader::Room::take(reader::kDecodeMemoryBytes, nullptr);
    auto second = reader::Room::take(reader::kDecodeMemoryBytes, nullptr);
    ASSERT_TRUE(first && second);
    std::atomic<bool> stop{false}, taken{false};
    std::optional<reader::Room> third;
    std::thread waiting([&] {
        third = reader::Room::take(reader::kDecodeMemoryBytes, &stop);
        taken = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(taken) << "two readers' memory and a third's are more than a process's readers may take";
    first.reset();
    waiting.join();
    EXPECT_TRUE(third.has_value());

    // One that waits gives up at the stop.
    std::optional<reader::Room> fourth = std::nullopt;
    std::thread stopped([&] { fourth = reader::Room::take(reader::kDecodeMemoryBytes, &stop); });
    std::this_thread::sleep_for(50ms);
    stop = true;
    stopped.join();
    EXPECT_FALSE(fourth.has_value());
}

} // namespace
} // namespace quillorn::test
