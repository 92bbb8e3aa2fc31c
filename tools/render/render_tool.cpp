/*
 * Renders a patch offline by driving a patch::Player in a loop of engine calls, the way a host
 * would. run checks every command-line value, then reads the patch, script, samples and host
 * input, and opens the WAV and event writers before the first frame. Each call builds host input,
 * processes, silences non-finite output, logs and clears events, writes frames and feeds segment
 * hashes. The writers are committed only after the loop, so any early return leaves them
 * uncommitted and their temporaries are removed. requestStop sets a flag that the loop polls once
 * per call.
 */
#include "render_tool.h"

#include "audio_files.h"
#include "regular_file.h"

#include "quillorn/dmath.h"
#include "quillorn/finite_output.h"
#include "quillorn/player.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>
#include <unordered_map>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
// Defined only where the SSE control register can be reached; elsewhere FloatMode changes nothing
// and --flush-to-zero has no effect.
#define QUILLORN_HAVE_MXCSR 1
#endif

namespace quillorn::render {

namespace {

constexpr const char* kName = "quillorn-render";
constexpr int kMinRate = 8000;      // Hz
constexpr int kMaxRate = 384000;    // Hz
// One day in seconds, the upper bound for both --seconds and --segment.
constexpr double kMaxSeconds = 86400.0;
// 1 << 20 is 1048576, the number the --block message quotes.
constexpr int kMaxBlock = 1 << 20;  // frames per engine call
constexpr double kSineHz = 440.0;
constexpr double kSineLevel = 0.5;
// 256 MiB, passed to readRegularFile as the largest patch or script it reads.
constexpr int64_t kMaxTextBytes = int64_t{256} << 20; // a patch or script file

// Written from a signal handler through requestStop, hence volatile sig_atomic_t; run resets it
// and polls it before each engine call.
volatile std::sig_atomic_t stopRequested = 0;

struct Options {
    std::string patch;
    std::string script;
    double seconds = 4.0;
    int rate = 48000;
    // Kept as text because it may be "tick"; run parses and range-checks it after CLI11 is done.
    std::string block = "512";
    std::string output;
    bool hash = false;
    double segment = 1.0;
    // Holds either a sine spec or the path of an audio file, told apart by parseInput.
    std::string input = "none";
    std::vector<std::string> samples;
    // Checked as text after parsing: only "on" and "off" pass.
    std::string flushToZero = "on";
    std::string events;
    bool quiet = false;
};

// What the engine hears as host input.
struct HostInput {
    enum class Kind { None, Sine, File } kind = Kind::None;
    double hz = kSineHz;
    double level = kSineLevel;
    // Filled only for Kind::File, by readAudio, once the render's length is known.
    DecodedAudio file;
};

// A patch or script file: a regular file only (a FIFO would hold the tool).
bool readText(const std::string& path, std::string& text, std::string& error) {
    std::string why;
    auto content = files::readRegularFile(path, kMaxTextBytes, &why);
    if (!content) {
        // Three of readRegularFile's reasons are shown as they are; any other is wrapped as
        // "cannot read the file (...)".
        error = path + ": " + (why == "no such file" || why == "is a folder" || why == "too large" ? why : "cannot read the file (" + why + ")");
        return false;
    }
    text = std::move(*content);
    return true;
}

bool readJson(const std::string& path, nlohmann::json& value, std::string& error) {
    std::string text;
    if (!readText(path, text, error)) return false;
    if (!patch::parseJson(text, value, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// A number in full: "0.5", "440", with nothing after it.
bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    std::istringstream s(text);
    // The classic locale keeps '.' as the decimal point whatever the environment sets.
    s.imbue(std::locale::classic());
    s >> value;
    // Leading whitespace is skipped by >>, but anything left after the number leaves eof unset, so
    // " 5" passes while "5 " and "0.5x" fail; non-finite results are refused too.
    return !s.fail() && s.eof() && std::isfinite(value);
}

// The --input option: a sine's settings are checked here, a file is read by readAudio.
bool parseInput(const std::string& text, HostInput& input, std::string& error) {
    if (text == "none") {
        input.kind = HostInput::Kind::None;
        return true;
    }
    // rfind with position 0 is a prefix test for "sine:".
    if (text == "sine" || text.rfind("sine:", 0) == 0) {
        input.kind = HostInput::Kind::Sine;
        std::vector<std::string> parts; // HZ and LEVEL
        if (text != "sine") {
            // substr(5) skips "sine:" and leaves "HZ" or "HZ:LEVEL".
            std::istringstream rest(text.substr(5));
            for (std::string part; std::getline(rest, part, ':');) parts.push_back(part);
            // getline yields no empty field after a final ':', so one is added: "sine:440:" gives
            // {"440", ""} and fails on the empty LEVEL instead of passing as sine:440.
            if (text.back() == ':') parts.push_back("");
        }
        // Omitted parts keep the defaults of 440 Hz and 0.5, and the range checks apply to those
        // as well; three or more parts are refused.
        const bool ok = parts.size() <= 2 && (parts.empty() || parseNumber(parts[0], input.hz)) &&
                        (parts.size() < 2 || parseNumber(parts[1], input.level)) && input.hz > 0.0 &&
                        input.level >= 0.0 && input.level <= 1.0;
        if (!ok) {
            error = "--input " + text + ": a sine is sine, sine:HZ or sine:HZ:LEVEL, HZ above 0 and LEVEL from 0 to 1";
            return false;
        }
        return true;
    }
    // Any other text is taken as a file path, read later by readAudio.
    input.kind = HostInput::Kind::File;
    return true;
}

// The next `frames` frames of host input from frame `from` on, into l and r;
// inL and inR are what the engine is given (null: no such channel).
void hostInputAt(const HostInput& input, int64_t from, int frames, int rate, std::vector<float>& l,
                 std::vector<float>& r, const float*& inL, const float*& inR) {
    inL = inR = nullptr;
    switch (input.kind) {
    case HostInput::Kind::None: return;
    case HostInput::Kind::Sine:
        for (int i = 0; i < frames; ++i) {
            // The phase from the frame number, so a long render does not drift.
            const double cycles = static_cast<double>(from + i) * input.hz / rate;
            const double phase = cycles - std::floor(cycles);
            l[static_cast<std::size_t>(i)] = static_cast<float>(input.level * dmath::sin(dmath::kTwoPi * phase));
        }
        // A sine is mono: both inputs point at l, and r is left untouched.
        inL = inR = l.data();
        return;
    case HostInput::Kind::File: {
        const auto total = static_cast<int64_t>(input.file.frames());
        const bool stereo = !input.file.right.empty();
        for (int i = 0; i < frames; ++i) {
            const int64_t at = from + i;
            // Frames past the file's end are silence, so a short file simply goes quiet.
            const bool inside = at < total;
            l[static_cast<std::size_t>(i)] = inside ? input.file.left[static_cast<std::size_t>(at)] : 0.0f;
            if (stereo) r[static_cast<std::size_t>(i)] = inside ? input.file.right[static_cast<std::size_t>(at)] : 0.0f;
        }
        inL = l.data();
        inR = stereo ? r.data() : nullptr; // a mono input feeds both sides
        return;
    }
    }
}

// The sample at which tick k falls due, as Engine::process computes it.
int64_t tickSample(const Engine& e, uint32_t k) {
    const uint32_t sinceSync = k - e.tickAtSync; // tick numbers wrap; the difference is unsigned
    // The 64-bit product cannot overflow; integer division floors. With rate 48000, three ticks
    // after sync fall 3 * 48000 / 240 = 600 samples after samplesAtSync.
    return static_cast<int64_t>(uint64_t{sinceSync} * static_cast<uint64_t>(e.sampleRate) / 240u) + e.samplesAtSync;
}

const char* eventName(Event::Type type) {
    // The order must match Event::Type's enumerators; a value beyond the table prints "?".
    static constexpr const char* kNames[] = {"Emit",    "Hit",        "Absorb", "Expire", "GateOn", "GateOff",
                                             "Connect", "Disconnect", "Logic",  "Pass",   "Block",  "Split"};
    const auto index = static_cast<std::size_t>(type);
    return index < std::size(kNames) ? kNames[index] : "?";
}

// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text) {
    // A field without a comma, quote or line break is written bare.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string hex64(uint64_t v) {
    // Sixteen hex digits plus the terminating NUL.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Flush-to-zero and denormals-are-zero, as an audio thread under a no-denormals
// guard runs; restored when the render ends.
class FloatMode {
public:
    explicit FloatMode(bool flushToZero) {
#ifdef QUILLORN_HAVE_MXCSR
        saved_ = _mm_getcsr();
        // 0x8040 combines MXCSR's flush-to-zero bit (0x8000) and denormals-are-zero bit (0x0040);
        // "off" clears both even if the process started with them set.
        _mm_setcsr(flushToZero ? (saved_ | 0x8040u) : (saved_ & ~0x8040u));
#else
        (void)flushToZero;
#endif
    }
    ~FloatMode() {
#ifdef QUILLORN_HAVE_MXCSR
        // The whole saved register is restored, undoing whatever the render changed in it.
        _mm_setcsr(saved_);
#endif
    }
    FloatMode(const FloatMode&) = delete;
    FloatMode& operator=(const FloatMode&) = delete;

private:
    unsigned saved_ = 0;
};

class Progress {
public:
    // start_ is taken at construction, so the one-second delay counts from when the render loop is
    // about to start.
    Progress(std::ostream& err, bool show, double totalSeconds) : err_(err), show_(show), total_(totalSeconds) {}
    ~Progress() { clear(); }

    void update(double doneSeconds) {
        if (!show_) return;
        const auto now = std::chrono::steady_clock::now();
        // Only renders that take a while show progress, and then a few times a second.
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        err_ << '\r' << kName << ": " << std::fixed << std::setprecision(1) << doneSeconds << " of " << total_
             << " s rendered (" << static_cast<int>(100.0 * doneSeconds / total_) << " %)   " << std::flush;
        shown_ = true;
    }
    void clear() {
        if (!shown_) return;
        // Blanks the progress line with spaces and returns the cursor, so later messages start at
        // column zero.
        err_ << '\r' << std::string(72, ' ') << '\r' << std::flush;
        shown_ = false;
    }

private:
    std::ostream& err_;
    bool show_;
    double total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    // last_ starts at the clock's epoch, so the first update after one second prints at once.
    std::chrono::steady_clock::time_point last_{};
};

// Prints "quillorn-render: message" and returns the status, kFailed unless another is given.
int fail(std::ostream& err, const std::string& message, int status = kFailed) {
    err << kName << ": " << message << '\n';
    return status;
}

} // namespace

void requestStop() { stopRequested = 1; }

void SegmentHash::add(const float* left, const float* right, int frames) {
    const auto mix = [this](float v) {
        // v != v holds only for NaN, so every NaN payload hashes as the single pattern 0x7fc00000.
        const uint32_t bits = v != v ? 0x7fc00000u : bitCast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) {
            // Bytes go in from the lowest up by shifting, so the hash does not depend on the
            // machine's byte order.
            h_ ^= (bits >> (8 * i)) & 0xffu;
            h_ *= 0x100000001b3ull;
        }
    };
    // Left then right for each frame, so swapping the channels changes the hash.
    for (int i = 0; i < frames; ++i) {
        mix(left[i]);
        mix(right[i]);
    }
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool terminal) {
    // Reset so a run after an interrupted one in the same process does not stop at once.
    stopRequested = 0;
    Options o;
    CLI::App app{"Renders a Quillorn patch offline, the way the instrument plays it.", kName};
    app.add_option("patch", o.patch, "Patch document (.quillorn or .json)")->required()->type_name("PATCH");
    app.add_option("-s,--script", o.script, "Timed script to play with the patch (JSON array of operations)")
        ->type_name("FILE");
    app.add_option("-t,--seconds", o.seconds, "Seconds to render")->capture_default_str();
    app.add_option("-r,--rate", o.rate, "Sample rate in Hz")->capture_default_str();
    app.add_option("-b,--block", o.block, "Frames per engine call, or 'tick' to end every call at a control tick")
        ->capture_default_str()
        ->type_name("N|tick");
    app.add_option("-o,--output", o.output, "Write the render as a 32-bit float stereo WAV file")->type_name("FILE");
    app.add_flag("--hash", o.hash, "Print one hash of the output per segment");
    app.add_option("--segment", o.segment, "Seconds per hashed segment")->capture_default_str();
    app.add_option("-i,--input", o.input,
                   "Host input: none, sine[:HZ[:LEVEL]] (440 Hz at 0.5 by default) or an audio file at the render's "
                   "rate (silence after its end)")
        ->capture_default_str()
        ->type_name("INPUT");
    app.add_option("--sample", o.samples,
                   "Attach an audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A, CAF or AAC, read as the instrument "
                   "reads it) to the sampler or convolver block of a key (a stage's inner block: STAGE/KEY); repeatable")
        ->type_name("KEY=FILE")
        ->allow_extra_args(false);
    app.add_option("--flush-to-zero", o.flushToZero,
                   "Render with flush-to-zero and denormals-are-zero on, as an audio thread does, or off")
        ->capture_default_str()
        ->type_name("on|off");
    app.add_option("--events", o.events, "Write the event log as CSV")->type_name("FILE");
    app.add_flag("-q,--quiet", o.quiet, "Show no progress");
    app.footer("Example:\n  quillorn-render tests/golden/tones.quillorn --seconds 4 --output tones.wav");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kDone;
    } catch (const CLI::ParseError& e) {
        return fail(err, std::string(e.what()) + " (--help lists the options)", kBadCommandLine);
    }

    // The command line's own values.
    if (!(o.seconds > 0.0 && o.seconds <= kMaxSeconds))
        return fail(err, "--seconds must be above 0 and at most 86400", kBadCommandLine);
    if (o.rate < kMinRate || o.rate > kMaxRate)
        return fail(err, "--rate must be from 8000 to 384000 Hz", kBadCommandLine);
    const bool tickCalls = o.block == "tick";
    double blockValue = 0.0;
    // A whole number written any way parseNumber accepts passes, so "512.0" and "1e3" work; "2.5",
    // "0" and "tick " do not.
    if (!tickCalls && (!parseNumber(o.block, blockValue) || blockValue != std::floor(blockValue) || blockValue < 1 ||
                       blockValue > kMaxBlock))
        return fail(err, "--block must be 'tick' or a whole number of frames from 1 to 1048576", kBadCommandLine);
    if (!(o.segment > 0.0 && o.segment <= kMaxSeconds))
        return fail(err, "--segment must be above 0 and at most 86400 seconds", kBadCommandLine);
    if (o.flushToZero != "on" && o.flushToZero != "off")
        return fail(err, "--flush-to-zero must be on or off", kBadCommandLine);
    if (o.output.empty() && !o.hash && o.events.empty())
        return fail(err, "nothing to do: give --output, --hash or --events", kBadCommandLine);
    // The two paths are compared as text.
    if (!o.output.empty() && o.output == o.events)
        return fail(err, "--output and --events name the same file", kBadCommandLine);
    std::string error;
    HostInput input;
    if (!parseInput(o.input, input, error)) return fail(err, error, kBadCommandLine);
    struct SampleArgument {
        std::string key, path;
    };
    std::vector<SampleArgument> sampleArguments;
    for (const std::string& s : o.samples) {
        // The first '=' splits, so "pad/sampler=a=b.wav" gives the key "pad/sampler" and the file
        // "a=b.wav".
        const std::size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == s.size())
            return fail(err, "--sample " + s + ": give KEY=FILE", kBadCommandLine);
        sampleArguments.push_back({s.substr(0, eq), s.substr(eq + 1)});
    }

    // Everything named is read and checked before anything is rendered.
    nlohmann::json document, script;
    if (!readJson(o.patch, document, error)) return fail(err, error);
    {
        patch::Loaded alone; // the patch by itself, so its errors name its file
        // Loaded once by itself only for the check; the Player loads the document again with the
        // script.
        if (!patch::load(document, alone, error)) return fail(err, o.patch + ": " + error);
    }
    if (!o.script.empty() && !readJson(o.script, script, error)) return fail(err, error);
    patch::Player player;
    if (!player.load(document, o.script.empty() ? nullptr : &script, o.rate, error))
        return fail(err, o.script + ": " + error);
    for (const std::string& warning : player.loaded().warnings)
        err << kName << ": warning: " << o.patch << ": " << warning << '\n';

    // Held by unique_ptr so each sample's buffers stay at fixed addresses as the vector grows; the
    // SampleBuffer views given to the player point into them for the whole render.
    std::vector<std::unique_ptr<DecodedAudio>> samples;
    for (const SampleArgument& s : sampleArguments) {
        auto audio = std::make_unique<DecodedAudio>();
        if (!readSample(s.path, *audio, error)) return fail(err, error);
        // A mono sample passes a null right channel.
        const SampleBuffer view{audio->left.data(), audio->right.empty() ? nullptr : audio->right.data(),
                                static_cast<uint32_t>(audio->frames()), static_cast<double>(audio->sampleRate)};
        if (!player.attachSample(s.key, view, error)) return fail(err, "--sample " + s.key + ": " + error);
        samples.push_back(std::move(audio));
    }

    // Rounded to the nearest frame: 4 s at 48000 Hz is 192000 frames, while 0.00001 s at 8000 Hz
    // rounds to 0 and renders nothing.
    const auto totalFrames = static_cast<int64_t>(std::floor(o.seconds * o.rate + 0.5));
    // Host input beyond the render's end is never heard.
    if (input.kind == HostInput::Kind::File && !readAudio(o.input, input.file, error, totalFrames))
        return fail(err, error);
    // Host input is not resampled; a file at another rate is refused.
    if (input.kind == HostInput::Kind::File && input.file.sampleRate != o.rate)
        return fail(err, o.input + ": is at " + std::to_string(input.file.sampleRate) + " Hz; the render runs at " +
                             std::to_string(o.rate) + " Hz (--rate)");

    WavWriter wav;
    // Opened before rendering so a bad output path fails before any work.
    if (!o.output.empty() && !wav.open(o.output, o.rate, error)) return fail(err, error);
    TextWriter events;
    if (!o.events.empty() &&
        (!events.open(o.events, error) || !events.write("sample,tick,type,block,blockKey,other,otherKey\n", error)))
        return fail(err, error);
    std::unordered_map<uint32_t, std::string> keys;
    // Block ids map to their CSV-quoted keys; a lookup of an unknown id below inserts and prints
    // an empty key.
    for (const auto& [key, id] : player.loaded().ids) keys[id] = csvField(key);

    // The render.
    const auto segmentFrames = std::max<int64_t>(1, static_cast<int64_t>(std::floor(o.segment * o.rate + 0.5)));
    // A tick-aligned call is at most one tick long.
    const int maxCall = tickCalls ? o.rate / Engine::kTicksPerSecond + 1 : static_cast<int>(blockValue);
    std::vector<float> outL(static_cast<std::size_t>(maxCall)), outR(outL.size());
    std::vector<float> inLeft(outL.size()), inRight(outL.size());
    Engine& engine = *player.engine();
    SegmentHash hash;
    int64_t segmentStart = 0;
    int segmentIndex = 0;
    // Dropped events are counted from here, so only those of this render are reported.
    uint64_t droppedBefore = engine.droppedEvents;
    Progress progress(err, terminal && !o.quiet, o.seconds);
    std::string rows;
    {
        // The float mode spans only the render loop and is restored by FloatMode's destructor on
        // every return from inside it.
        FloatMode mode(o.flushToZero == "on");
        for (int64_t done = 0; done < totalFrames;) {
            if (stopRequested) {
                progress.clear();
                return fail(err, "stopped; nothing written", kStopped);
            }
            // A call is maxCall frames or whatever remains, whichever is smaller.
            int n = static_cast<int>(std::min<int64_t>(maxCall, totalFrames - done));
            if (tickCalls) {
                // A tick due now runs at the start of this call, which ends at the next.
                uint32_t k = engine.tick;
                while (tickSample(engine, k) <= engine.sampleCounter) ++k;
                // The call stops on the next tick's sample: with sampleCounter 150 and the next
                // tick due at 200, n becomes 50.
                n = static_cast<int>(std::min<int64_t>(n, tickSample(engine, k) - engine.sampleCounter));
            }
            const float* inL = nullptr;
            const float* inR = nullptr;
            // done doubles as the input frame index, since every frame rendered so far came from
            // earlier calls.
            hostInputAt(input, done, n, o.rate, inLeft, inRight, inL, inR);
            player.process(inL, inR, outL.data(), outR.data(), static_cast<unsigned>(n));
            // As the processor gives a host: every sample written or hashed is a number.
            silenceNonFinite(outL.data(), static_cast<std::size_t>(n));
            silenceNonFinite(outR.data(), static_cast<std::size_t>(n));

            if (!o.events.empty()) {
                rows.clear();
                // Only this call's events are present, because clearEvents below empties the log
                // after each call.
                for (int i = 0; i < engine.eventCount; ++i) {
                    const Event& e = engine.events[static_cast<std::size_t>(i)];
                    // The second key column is left empty when no other block is involved (other
                    // is 0).
                    rows += std::to_string(e.sample) + ',' + std::to_string(e.tick) + ',' + eventName(e.type) + ',' +
                            std::to_string(e.block) + ',' + keys[e.block] + ',' + std::to_string(e.other) + ',' +
                            (e.other != 0 ? keys[e.other] : std::string()) + '\n';
                }
                if (!events.write(rows, error)) return fail(err, error);
            }
            engine.clearEvents(); // as the processor does after every call

            if (!o.output.empty() && !wav.write(outL.data(), outR.data(), n, error)) return fail(err, error);
            if (o.hash) {
                // A call may straddle segment ends.
                for (int i = 0; i < n;) {
                    // Frames up to the current segment's end: with 48000-frame segments, done at
                    // 47800 and n 512, the first pass takes 200 and closes segment 0, the second
                    // puts 312 into segment 1.
                    const int take = static_cast<int>(std::min<int64_t>(n - i, segmentStart + segmentFrames - done - i));
                    hash.add(outL.data() + i, outR.data() + i, take);
                    i += take;
                    if (done + i == segmentStart + segmentFrames) {
                        out << segmentIndex++ << ' ' << hex64(hash.value()) << '\n';
                        hash.reset();
                        segmentStart += segmentFrames;
                    }
                }
            }
            done += n;
            progress.update(static_cast<double>(done) / o.rate);
        }
    }
    progress.clear();
    // A final partial segment is printed too; 4 s with 1 s segments prints segments 0 to 3 only,
    // since the last closed exactly at the end.
    if (o.hash && segmentStart < totalFrames) out << segmentIndex << ' ' << hex64(hash.value()) << '\n';
    out << std::flush;

    // The warning is shown only when an event log was asked for.
    if (engine.droppedEvents != droppedBefore && !o.events.empty())
        err << kName << ": warning: " << engine.droppedEvents - droppedBefore
            << " events were not logged (the log holds 65536 per engine call; a smaller --block keeps them)\n";
    // The WAV file is committed first, so if the event log's commit then fails the WAV file
    // already has its name.
    if (!o.output.empty() && !wav.commit(error)) return fail(err, error);
    if (!o.events.empty() && !events.commit(error)) return fail(err, error);
    return kDone;
}

} // namespace quillorn::render
