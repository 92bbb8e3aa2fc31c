// quillorn-render, run in-process on its command line: what it renders, writes and
// prints, and how it refuses bad input without leaving anything behind.
#include "audio_files.h"
#include "decoder/sample_files.h"
#include "render_tool.h"
#include "sample_decoder.h"

#include "quillorn/dmath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quillorn::render {
namespace {

namespace fs = std::filesystem;

// Fixture folder under the test directory; golden() joins names onto it.
const fs::path kGolden = fs::path(QUILLORN_TEST_DIR) / "golden";

// Exit status of run and all text it wrote to its two streams.
struct Result {
    int status = -1;
    std::string out, err;
};

// The program name goes first as argv[0], as on a real command line. argv points into args, which
// outlives the call; output and errors are captured in string streams rather than the process's
// own streams.
Result runTool(std::vector<std::string> args) {
    args.insert(args.begin(), "quillorn-render");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    Result r;
    r.status = run(static_cast<int>(argv.size()), argv.data(), out, err, false);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// A fresh folder for one test's files, removed afterwards.
class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name plus a steady-clock count keeps each test's folder apart from those of
        // other tests and runs.
        dir_ = fs::temp_directory_path() / ("quillorn-render-" + std::string(info->name()) + "-" +
                                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_);
    }
    // The whole folder goes, with whatever the tool or the test wrote into it.
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name, const std::string& text) const {
        const fs::path p = dir_ / name;
        // Binary mode keeps bytes such as WAV headers unchanged. The temporary stream is closed at
        // the end of this statement, before the tool opens the file.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Every name now in the folder, used to prove that the tool wrote only what was asked and left
    // no temporary files behind.
    std::vector<std::string> filesLeft() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir_;
};

std::string golden(const std::string& name) { return (kGolden / name).string(); }

// A patch of one audio-in block: the host input, at unity, on the direct path.
constexpr const char* kDryPatch = R"({"blocks": [{"id": "in", "type": "source.audio-in"}]})";

// Splits on newlines; a final newline does not add an empty last line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) result.push_back(line);
    return result;
}

// A WAV file of 16-bit PCM with any number of channels, for inputs the golden
// fixtures do not have.
std::string pcmWav(int channels, int rate, int frames) {
    // All-zero samples of 2 bytes per channel per frame. For 3 channels, 100 frames: 600 data
    // bytes, block align 6, byte rate 288000, RIFF size 636.
    std::string data(static_cast<std::size_t>(frames * channels * 2), '\0');
    // Little-endian writers for the header's 32-bit and 16-bit fields.
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const auto blockAlign = static_cast<uint16_t>(channels * 2);
    // A 44-byte header: RIFF, then a 16-byte fmt chunk with format 1, channels, rate, byte rate,
    // block align and 16 bits, then the data chunk.
    return "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
           u16(static_cast<uint16_t>(channels)) + u32(static_cast<uint32_t>(rate)) +
           u32(static_cast<uint32_t>(rate) * blockAlign) + u16(blockAlign) + u16(16) + "data" +
           u32(static_cast<uint32_t>(data.size())) + data;
}

TEST_F(RenderTool, WritesAFloatStereoWavWhoseFramesGiveThePrintedHashes) {
    const std::string wav = path("out.wav");
    const Result r = runTool({golden("effects-a.quillorn"), "--input", golden("audio/input.wav"), "--seconds", "2.5",
                              "--output", wav, "--hash"});
    ASSERT_EQ(r.status, kDone) << r.err;
    EXPECT_EQ(r.err, "");

    DecodedAudio audio;
    std::string error;
    ASSERT_TRUE(readAudio(wav, audio, error)) << error;
    EXPECT_EQ(audio.sampleRate, 48000);
    // 2.5 seconds at 48000 Hz is 120000 frames.
    ASSERT_EQ(audio.frames(), 120000u);
    ASSERT_EQ(audio.right.size(), audio.left.size());

    // One hash per second, the last over the half second left.
    const std::vector<std::string> printed = lines(r.out);
    ASSERT_EQ(printed.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
        SegmentHash h;
        // The segments are frames 0–48000, 48000–96000 and 96000–120000; the last holds the 24000
        // frames left.
        const std::size_t from = s * 48000, to = std::min<std::size_t>(from + 48000, audio.frames());
        h.add(audio.left.data() + from, audio.right.data() + from, static_cast<int>(to - from));
        char expected[40];
        // Same text as the tool prints: the segment index, then the hash as 16 hex digits.
        std::snprintf(expected, sizeof expected, "%zu %016llx", s, static_cast<unsigned long long>(h.value()));
        EXPECT_EQ(printed[s], expected);
    }
    // The output file is the only thing written.
    EXPECT_EQ(filesLeft(), std::vector<std::string>{"out.wav"});
}

TEST_F(RenderTool, HostInputsReachTheDirectPathAtUnity) {
    const std::string patch = file("dry.json", kDryPatch);
    struct Case {
        std::string input;
        std::string wav;
    };
    // A sine on both sides; a mono file on both sides; a stereo file side by side.
    for (const auto& [input, expectStereoFile] :
         {std::pair<std::string, bool>{"sine:1000:0.25", false}, {golden("audio/input.wav"), false},
          {golden("audio/input-stereo.wav"), true}}) {
        SCOPED_TRACE(input);
        const std::string wav = path("dry.wav");
        const Result r = runTool({patch, "--input", input, "--seconds", "1", "--output", wav});
        ASSERT_EQ(r.status, kDone) << r.err;
        DecodedAudio out;
        std::string error;
        ASSERT_TRUE(readAudio(wav, out, error)) << error;
        ASSERT_EQ(out.frames(), 48000u);
        DecodedAudio in;
        // A file input is read back with the same reader, as the reference to compare against.
        if (input.rfind("sine", 0) != 0) ASSERT_TRUE(readAudio(input, in, error)) << error;
        int mismatches = 0;
        // After the new chain's fade-in of 5 ms.
        for (std::size_t i = 240; i < out.frames(); ++i) {
            float l = 0.0f, r2 = 0.0f;
            if (input.rfind("sine", 0) == 0) {
                // Only the fractional cycle is used, keeping the argument within one turn. At
                // frame 48 the phase is 1 cycle, so 0, and the sample is 0.
                const double cycles = static_cast<double>(i) * 1000.0 / 48000.0;
                l = r2 = static_cast<float>(0.25 * dmath::sin(dmath::kTwoPi * (cycles - std::floor(cycles))));
            } else if (i < in.frames()) {
                l = in.left[i];
                // A mono file is expected on both sides; a stereo file keeps its own right
                // channel.
                r2 = expectStereoFile ? in.right[i] : in.left[i];
            }
            mismatches += out.left[i] != l || out.right[i] != r2;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(RenderTool, HashesDoNotDependOnCallSizeEvenWhenAScriptOutgrowsTheQueue) {
    // 3000 volume steps (three times the queue) in bursts of 400 every 25 ms, the
    // last at -40 dB, on a sine through a volume block: the queue holds less than
    // one 4096-frame call's worth, so the steps beyond it must be fed while the
    // render runs, each before the tick at which it falls due.
    const std::string patch = file("volume.json", R"({"blocks": [
        {"id": "in", "type": "source.audio-in"},
        {"id": "volume", "type": "fx.volume", "x": 3, "params": {"gain": 0}}]})");
    std::string script = "[";
    for (int i = 0; i < 3000; ++i) {
        if (i) script += ",";
        // Step i falls due at sample (i / 400) × 1200. That makes bursts of 400 steps, 1200
        // samples (25 ms at 48000 Hz) apart, cycling the gain from 0 to -11 dB. Step 2999 sets -40
        // dB.
        script += R"({"op": "set", "block": "volume", "param": "gain", "atSample": )" + std::to_string(i / 400 * 1200) +
                  R"(, "value": )" + std::to_string(i == 2999 ? -40 : -(i % 12)) + "}";
    }
    script += "]";
    const std::string scriptFile = file("volume-script.json", script);
    std::string first;
    // The call sizes run from 1 frame, through odd and large ones, to one tick per call; the
    // printed hashes must match for every one.
    for (const std::string block : {"512", "1", "37", "4096", "tick"}) {
        SCOPED_TRACE(block);
        const Result r = runTool({patch, "--script", scriptFile, "--input", "sine", "--seconds", "2", "--segment",
                                  "0.25", "--block", block, "--hash"});
        ASSERT_EQ(r.status, kDone) << r.err;
        // The first run's output is the reference for the others.
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first);
    }

    // The last step (-40 dB) was applied: the end is quiet.
    const std::string wav = path("volume.wav");
    ASSERT_EQ(runTool({patch, "--script", scriptFile, "--input", "sine", "--seconds", "2", "--output", wav}).status,
              kDone);
    DecodedAudio out;
    std::string error;
    ASSERT_TRUE(readAudio(wav, out, error)) << error;
    float lastPeak = 0.0f;
    // The last 4800 frames, 0.1 s, end at frame 96000, 2 seconds in.
    for (std::size_t i = 96000 - 4800; i < 96000; ++i) lastPeak = std::max(lastPeak, std::abs(out.left[i]));
    EXPECT_GT(lastPeak, 0.0f);
    // -40 dB is a factor of 0.01, so 0.011 leaves a little room above the sine's expected 0.005.
    EXPECT_LT(lastPeak, 0.5f * 0.011f); // the sine's 0.5 at -40 dB
}

TEST_F(RenderTool, WritesTheEventLogAsCsvWithBlockKeys) {
    const std::string csv = path("events.csv");
    const Result r = runTool({golden("crossfade.quillorn"), "--script", golden("crossfade.script.json"), "--seconds",
                              "1", "--events", csv, "--block", "100"});
    ASSERT_EQ(r.status, kDone) << r.err;
    std::ifstream in(csv);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> rows = lines(text.str());
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], "sample,tick,type,block,blockKey,other,otherKey");
    // Logged while the world was built, then by the script's move and add.
    EXPECT_EQ(rows[1], "0,0,Connect,4,other-delay,3,other-in");
    // 12000 samples at tick 60 and 24000 at tick 120 both mean 200 samples per tick.
    EXPECT_EQ(rows[2], "12000,60,Connect,2,filter,1,in");
    EXPECT_EQ(rows[3], "24000,120,Connect,5,crusher,1,in");
}

TEST_F(RenderTool, QuotesKeysInTheEventLogThatNeedIt) {
    // A key holding a comma and quotes must be quoted in the CSV.
    const std::string patch = file("keys.json", R"({"blocks": [
        {"id": "in, \"left\"", "type": "source.audio-in"},
        {"id": "filter", "type": "fx.filter", "x": 3}]})");
    const std::string csv = path("events.csv");
    ASSERT_EQ(runTool({patch, "--seconds", "0.1", "--events", csv}).status, kDone);
    std::ifstream in(csv);
    std::stringstream text;
    text << in.rdbuf();
    // The key is wrapped in double quotes, and each quote inside it is doubled.
    EXPECT_EQ(lines(text.str()).at(1), R"(0,0,Connect,2,filter,1,"in, ""left""")");
}

TEST_F(RenderTool, AttachesSamplesByBlockKeyInTheMainWorldAndInStages) {
    const std::string patch = file("samples.json", R"({
        "blocks": [{"id": "sampler", "type": "source.sample"}, {"id": "stage", "type": "source.stage", "x": 100}],
        "macros": [{"block": "stage", "blocks": [{"id": "inner", "type": "source.granular"}]}]})");
    // "stage/inner" reaches the granular block inside the stage's macro; a plain key reaches a
    // block in the main world.
    const Result r = runTool({patch, "--seconds", "0.1", "--hash", "--sample", "sampler=" + golden("audio/pluck.wav"),
                              "--sample", "stage/inner=" + golden("audio/loop-stereo.wav")});
    EXPECT_EQ(r.status, kDone) << r.err;
}

TEST_F(RenderTool, ReadsSamplesInEveryFormatAsTheInstrumentDoes) {
    // The fixtures' known signal as plain 16-bit WAV, and the same signal in the
    // lossless formats that come through FFmpeg: the same render, bit for bit.
    std::string data;
    // Interleaved 16-bit little-endian frames of the fixtures' known signal, written as a plain
    // WAV for the reference render.
    for (int64_t i = 0; i < test::kSignalFrames; ++i)
        for (int channel = 0; channel < 2; ++channel)
            data += test::littleEndian(static_cast<uint16_t>(test::signalValue(channel, i)), 2);
    const std::string wav = file("signal.wav", test::wavBytes(2, test::kSignalRate, 16, false, data));
    const auto render = [&](const std::string& sample) {
        return runTool({golden("tones.quillorn"), "--seconds", "1", "--hash", "--sample", "sample=" + sample, "--sample",
                        "grains=" + sample});
    };
    const Result reference = render(wav);
    ASSERT_EQ(reference.status, kDone) << reference.err;
    // The lossless decodes must hash exactly as the WAV does.
    for (const char* lossless : {"signal-alac.m4a", "signal-alac.caf", "signal-pcm24.caf"}) {
        const Result r = render(test::decoderFixture(lossless));
        EXPECT_EQ(r.status, kDone) << r.err;
        EXPECT_EQ(r.out, reference.out) << lossless;
    }
    // The lossy decodes must hash differently, showing that the comparison can detect a change.
    for (const char* lossy : {"signal-aac.m4a", "signal-6ch.m4a", "signal.aac", "signal.ogg"}) {
        const Result r = render(test::decoderFixture(lossy));
        EXPECT_EQ(r.status, kDone) << r.err;
        EXPECT_NE(r.out, reference.out) << lossy;
    }
}

TEST_F(RenderTool, SampleValuesFollowTheInstrumentsRule) {
    // A float file with values no sample may carry renders as the file with the
    // decoder's rule applied: not finite as 0, beyond the ceiling at the ceiling.
    std::vector<float> wild(4410), tamed(4410);
    for (std::size_t i = 0; i < wild.size(); ++i) {
        const float v = static_cast<float>(i % 50) / 50.0f - 0.5f;
        wild[i] = tamed[i] = v;
        // Every seventh value is non-finite, NaN at odd i and infinity at even i; the tamed copy
        // holds 0 there. Every eleventh value that is not also a seventh is huge and goes to the
        // ceiling with its sign: i = 11 gives 1e38, which goes to the ceiling; i = 22 gives -3e30,
        // which goes to minus the ceiling.
        if (i % 7 == 0) {
            wild[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            tamed[i] = 0.0f;
        } else if (i % 11 == 0) {
            wild[i] = i % 2 ? 1e38f : -3e30f;
            tamed[i] = i % 2 ? decoder::kSampleCeiling : -decoder::kSampleCeiling;
        }
    }
    const auto render = [&](const std::string& name, const std::vector<float>& values) {
        const std::string sample = file(name, test::wavBytes(1, 22050, 32, true, test::floatData(values)));
        return runTool({golden("tones.quillorn"), "--seconds", "1", "--hash", "--sample", "sample=" + sample});
    };
    const Result fromWild = render("wild.wav", wild);
    const Result fromTamed = render("tamed.wav", tamed);
    ASSERT_EQ(fromWild.status, kDone) << fromWild.err;
    EXPECT_EQ(fromWild.out, fromTamed.out);
    // Rendering a silent sample must change the hashes, or the equality above would prove nothing.
    EXPECT_NE(render("silent.wav", std::vector<float>(4410, 0.0f)).out, fromTamed.out) << "the sample is heard";
}

TEST_F(RenderTool, DamagedSamplesAreRefusedOrHoldWhatTheirBytesCarry) {
    const std::string patch = file("sampler.json", R"({"blocks": [{"id": "s", "type": "source.sample"}]})");
    int index = 0;
    for (const auto& damaged : test::damagedFiles()) {
        SCOPED_TRACE(damaged.name);
        const std::string sample = file("damaged" + std::to_string(++index), damaged.bytes);
        const Result r = runTool({patch, "--seconds", "0.1", "--hash", "--sample", "s=" + sample});
        // A fixture with frames must render. A fixture with a refusal must fail with that text
        // after its path. A fixture that can yield no frames must fail with one of the two
        // readers' messages.
        if (damaged.minFrames > 0) EXPECT_EQ(r.status, kDone) << r.err;
        if (!damaged.refusal.empty()) {
            EXPECT_EQ(r.status, kFailed);
            EXPECT_NE(r.err.find(sample + ": " + damaged.refusal), std::string::npos) << r.err;
        } else if (damaged.maxFrames == 0) {
            EXPECT_EQ(r.status, kFailed);
            EXPECT_TRUE(r.err.find(sample + ": not an audio file this tool can read") != std::string::npos ||
                        r.err.find(sample + ": holds no audio") != std::string::npos)
                << r.err;
        }
    }
}

TEST_F(RenderTool, ReportsTheLoadersWarnings) {
    const std::string patch =
        file("warn.json", R"({"blocks": [{"id": "in", "type": "source.audio-in", "params": {"loudness": 3}}]})");
    // An unknown param is only a warning: the render still completes, and the warning names the
    // file, param and block.
    const Result r = runTool({patch, "--seconds", "0.1", "--hash"});
    EXPECT_EQ(r.status, kDone);
    EXPECT_NE(r.err.find("warning: " + patch + ": unknown param loudness on in"), std::string::npos) << r.err;
}

TEST_F(RenderTool, HelpListsTheOptions) {
    const Result r = runTool({"--help"});
    EXPECT_EQ(r.status, kDone);
    // Every listed option must appear in the help text.
    for (const char* option : {"--script", "--seconds", "--rate", "--block", "--output", "--hash", "--input",
                               "--sample", "--flush-to-zero", "--events"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST_F(RenderTool, RefusesBadInputWithAClearMessageAndWritesNothing) {
    const std::string good = file("good.json", kDryPatch);
    const std::string notJson = file("not-json.json", "{\"blocks\": [");
    const std::string noBlocks = file("no-blocks.json", R"({"version": 2})");
    const std::string unknownType = file("unknown.json", R"({"blocks": [{"id": "a", "type": "source.kazoo"}]})");
    const std::string notArray = file("script-object.json", R"({"op": "tempo"})");
    const std::string unknownBlock = file("script-unknown.json", R"([{"op": "remove", "block": "nobody"}])");
    const std::string notAudio = file("not-audio.wav", "RIFF, but no more");
    const std::string threeChannels = file("three.wav", pcmWav(3, 48000, 100));
    const std::string empty = file("empty.wav", pcmWav(1, 48000, 0));
    const std::string filterPatch = file("filter.json", R"({"blocks": [{"id": "f", "type": "fx.filter"}]})");
    const std::string wav = path("out.wav");
    const std::string csv = path("out.csv");
    const std::string missing = path("missing.json");
    // A FIFO would hold the tool for ever were it opened: it is not.
    const std::string fifo = path("pipe.json");
    // The FIFO is created here; an open attempt would block, so the messages below show it is
    // refused before being opened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        // Files that cannot be used.
        {{missing, "-o", wav}, kFailed, missing + ": no such file"},
        {{dir_.string(), "-o", wav}, kFailed, ": is a folder"},
        {{fifo, "-o", wav}, kFailed, fifo + ": cannot read the file (is a pipe, not a file)"},
        {{good, "--script", fifo, "-o", wav}, kFailed, fifo + ": cannot read the file (is a pipe, not a file)"},
        {{good, "--input", fifo, "-o", wav}, kFailed, fifo + ": cannot read: is a pipe, not a file"},
        {{filterPatch, "--sample", "f=/dev/ptmx", "-o", wav}, kFailed, "/dev/ptmx: cannot read: is a device, not a file"},
        {{notJson, "-o", wav}, kFailed, notJson + ": JSON does not parse"},
        {{noBlocks, "-o", wav}, kFailed, noBlocks + ": patch needs a blocks array"},
        {{unknownType, "-o", wav}, kFailed, unknownType + ": unknown block type \"source.kazoo\""},
        {{good, "--script", missing, "-o", wav}, kFailed, missing + ": no such file"},
        {{good, "--script", notArray, "-o", wav}, kFailed, notArray + ": script must be an array"},
        {{good, "--script", unknownBlock, "-o", wav}, kFailed, "script refers to unknown block nobody"},
        {{good, "--input", missing, "-o", wav, "--events", csv}, kFailed, missing + ": no such file"},
        {{good, "--input", notAudio, "-o", wav}, kFailed, notAudio + ": not an audio file this tool can read"},
        {{good, "--input", threeChannels, "-o", wav}, kFailed, "has 3 channels; one or two are supported"},
        {{good, "--input", empty, "-o", wav}, kFailed, ": holds no audio"},
        {{good, "--input", golden("audio/pluck.wav"), "-o", wav}, kFailed,
         "is at 22050 Hz; the render runs at 48000 Hz (--rate)"},
        {{good, "--sample", "nobody=" + golden("audio/pluck.wav"), "-o", wav, "--events", csv}, kFailed,
         "--sample nobody: the patch has no block nobody"},
        {{good, "--sample", "in=" + golden("audio/pluck.wav"), "-o", wav}, kFailed, "block in takes no sample"},
        {{filterPatch, "--sample", "f=" + notAudio, "-o", wav}, kFailed, "not an audio file"},
        {{good, "-o", path("no-such-folder/out.wav"), "--events", csv}, kFailed, "no such folder"},
        {{good, "-o", dir_.string()}, kFailed, ": is a folder"},
        {{good, "--events", path("no-such-folder/out.csv")}, kFailed, "no such folder"},
        // Command lines that make no sense.
        {{good}, kBadCommandLine, "nothing to do: give --output, --hash or --events"},
        {{good, "--hash", "--seconds", "0"}, kBadCommandLine, "--seconds must be above 0"},
        {{good, "--hash", "--seconds", "-1"}, kBadCommandLine, "--seconds must be above 0"},
        {{good, "--hash", "--seconds", "1e9"}, kBadCommandLine, "at most 86400"},
        {{good, "--hash", "--seconds", "nan"}, kBadCommandLine, "--seconds"},
        {{good, "--hash", "--rate", "100"}, kBadCommandLine, "--rate must be from 8000 to 384000 Hz"},
        {{good, "--hash", "--rate", "fast"}, kBadCommandLine, "--rate"},
        {{good, "--hash", "--block", "0"}, kBadCommandLine, "--block must be 'tick' or a whole number"},
        {{good, "--hash", "--block", "1.5"}, kBadCommandLine, "--block must be 'tick' or a whole number"},
        {{good, "--hash", "--block", "ticks"}, kBadCommandLine, "--block must be 'tick' or a whole number"},
        {{good, "--hash", "--segment", "0"}, kBadCommandLine, "--segment must be above 0"},
        {{good, "--hash", "--flush-to-zero", "maybe"}, kBadCommandLine, "--flush-to-zero must be on or off"},
        {{good, "--hash", "--input", "sine:loud"}, kBadCommandLine, "a sine is sine, sine:HZ or sine:HZ:LEVEL"},
        {{good, "--hash", "--input", "sine:440:2"}, kBadCommandLine, "a sine is sine, sine:HZ or sine:HZ:LEVEL"},
        {{good, "--hash", "--input", "sine:-5"}, kBadCommandLine, "a sine is sine, sine:HZ or sine:HZ:LEVEL"},
        {{good, "--hash", "--sample", "in"}, kBadCommandLine, "--sample in: give KEY=FILE"},
        {{good, "--hash", "--sample", "=x.wav"}, kBadCommandLine, "give KEY=FILE"},
        {{good, "-o", wav, "--events", wav}, kBadCommandLine, "--output and --events name the same file"},
        {{good, "--hash", "--loud"}, kBadCommandLine, "--help lists the options"},
        {{"--hash"}, kBadCommandLine, "patch is required"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // The arguments joined into one line, so a failure shows which command line caused it.
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Result r = runTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Every refusal prints nothing to standard output and creates neither output file.
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(wav));
        EXPECT_FALSE(fs::exists(csv));
        // Names starting with a dot would be temporary files that a refused run left behind.
        for (const std::string& name : filesLeft()) EXPECT_NE(name.front(), '.') << "left behind: " << name;
    }
}

TEST_F(RenderTool, AnInterruptedRenderLeavesNothingBehind) {
    const std::string wav = path("long.wav");
    std::atomic<bool> finished{false};
    // Calls requestStop every 20 ms until the render has returned, so a stop arrives whenever the
    // render is underway.
    std::thread stopper([&] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            requestStop();
        }
    });
    // An hour of audio takes long enough that the stop request arrives first.
    const Result r = runTool({golden("effects-b.quillorn"), "--input", "sine", "--seconds", "3600", "-o", wav});
    finished = true;
    stopper.join();
    EXPECT_EQ(r.status, kStopped);
    EXPECT_NE(r.err.find("stopped; nothing written"), std::string::npos);
    // A stopped render leaves the folder empty: no output file and no temporary file.
    EXPECT_TRUE(filesLeft().empty());
}

} // namespace
} // namespace quillorn::render
