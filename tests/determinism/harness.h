// The determinism harness: a fixed list of workloads, each driving one engine
// function or unit over fixed inputs and hashing every value it produces. The same
// program is built natively and for WebAssembly; every build must print the same
// hash for every workload (and the hashes stored in hashes/).
//
// Inputs are made only with exact operations, PCG32 and dmath, never with the
// platform's maths library, so the inputs are the same bits in every build.
//
// Workloads come in groups, one source file each (workloads/<group>.cpp, found by
// the build), whose hashes are stored in hashes/<group>.txt sorted by name, so work
// on different groups never touches the same files. A file registers its group:
//
//   const WorkloadGroup kGroup("my-group", [](WorkloadList& list) {
//       stereoUnit(list, "dsp.my-unit.some-setting", [] {
//           MyUnitFx fx;
//           fx.set(...);          // the setting under test
//           return fx;
//       });
//   });
//
// stereoUnit gives four workloads (noise burst, impulse, sine, long tail; below).
// Use a few settings that take different paths (a table of settings and a loop, as
// for the biquads). A unit with delay lines binds them to memory from the pool,
// sized as the engine's pool sizes them (see workloads/dsp.cpp). Anything that is
// not a stereo process call: `list.add("name", [](Hasher& h) { ...; h.add(value);
// })`, hashing every value it produces. Names are unique across all groups.
//
// Then run scripts/update-hashes: it rebuilds both builds, checks that they agree
// and rewrites hashes/. Commit it with the change; its diff should show only the new
// names (a changed line is a changed result, to be explained).
#pragma once

#include "quillorn/dmath.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillorn::determinism {

// 64-bit FNV-1a over the little-endian bytes of each value added. Every NaN hashes
// as one canonical NaN: IEEE 754 leaves the sign and payload of a NaN result open,
// and x86 and WebAssembly differ there; whether a result is NaN still counts.
class Hasher {
public:
    void add(uint64_t v) {
        if (dump_ != nullptr) std::fprintf(dump_, "u64 %016llx %llu\n", ull(v), ull(v));
        bytes(v, 8);
    }
    void add(int64_t v) {
        if (dump_ != nullptr) std::fprintf(dump_, "i64 %016llx %lld\n", ull(v), static_cast<long long>(v));
        bytes(static_cast<uint64_t>(v), 8);
    }
    void add(uint32_t v) {
        if (dump_ != nullptr) std::fprintf(dump_, "u32 %08x %u\n", v, v);
        bytes(v, 4);
    }
    void add(int32_t v) {
        if (dump_ != nullptr) std::fprintf(dump_, "i32 %08x %d\n", static_cast<uint32_t>(v), v);
        bytes(static_cast<uint32_t>(v), 4);
    }
    void add(float v) {
        const uint32_t b = v != v ? 0x7fc00000u : bitCast<uint32_t>(v);
        if (dump_ != nullptr) std::fprintf(dump_, "f32 %08x %.9g\n", b, static_cast<double>(v));
        bytes(b, 4);
    }
    void add(double v) {
        const uint64_t b = v != v ? 0x7ff8000000000000ull : bitCast<uint64_t>(v);
        if (dump_ != nullptr) std::fprintf(dump_, "f64 %016llx %.17g\n", ull(b), v);
        bytes(b, 8);
    }
    // Anything else must be converted on purpose, so that a value never changes
    // width (and hash) by accident.
    template <typename T>
    void add(T) = delete;

    uint64_t value() const { return h_; }

    // Also print every value added, one per line (for finding where two builds part).
    void dumpTo(std::FILE* out) { dump_ = out; }

private:
    static unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
    void bytes(uint64_t v, int count) {
        for (int i = 0; i < count; ++i) {
            h_ ^= (v >> (8 * i)) & 0xffu;
            h_ *= 0x100000001b3ull;
        }
    }

    uint64_t h_ = 0xcbf29ce484222325ull;
    std::FILE* dump_ = nullptr;
};

struct Workload {
    std::string name;
    std::string group;
    std::function<void(Hasher&)> run;
};

class WorkloadList {
public:
    // Workloads added from now on belong to `group`.
    void startGroup(std::string group) { group_ = std::move(group); }
    void add(std::string name, std::function<void(Hasher&)> run) {
        items_.push_back({std::move(name), group_, std::move(run)});
    }
    const std::vector<Workload>& items() const { return items_; }

private:
    std::string group_;
    std::vector<Workload> items_;
};

// Registers a group of workloads at start-up (a namespace-scope constant in its
// workloads/<group>.cpp); the harness adds the groups in order of name.
class WorkloadGroup {
public:
    WorkloadGroup(const char* name, void (*add)(WorkloadList&));
};

// Every registered group's workloads, group by group in order of group name.
WorkloadList allWorkloads();

// ---------------------------------------------------------------------------
// Standard stereo signals for DSP units, at 48 kHz.

inline constexpr int kSignalFrames = 16384; // noise, impulse, sine
inline constexpr int kTailFrames = 192000;  // tail: 4 s

enum class Signal { Noise, Impulse, Sine, Tail };

struct Stereo {
    std::vector<float> left, right;
};

// Noise: a burst of white noise in [-1, 1) (a different stream per channel), then
// silence, so the unit's tail is heard too. Impulse: 1 on the left at frame 0,
// -0.5 on the right at frame 1. Sine: 440 Hz at 0.5 on the left, 1000 Hz at 0.25
// on the right, for the whole length. Tail: a 50 ms noise burst, then silence for
// 4 s: long enough for feedback and resonances to decay to where the 1e-30 flushes
// act, which is where flush-to-zero could change a result.
Stereo makeSignal(Signal s);
const char* signalName(Signal s);

// Call sizes that every unit is driven with in turn, so that block-boundary
// handling is part of what is hashed.
inline constexpr int kCallSizes[] = {1, 21, 100, 300, 64, 7, 512, 256};

// Zeroed float memory that a unit can borrow for one run (delay lines and other
// memory the engine lends from its pools). Lives until the run ends.
class FloatPool {
public:
    float* take(std::size_t count) {
        blocks_.emplace_back(count, 0.0f);
        return blocks_.back().data();
    }

private:
    std::vector<std::vector<float>> blocks_;
};

template <typename Unit>
void runStereo(Unit& unit, Stereo& io) {
    const int frames = static_cast<int>(io.left.size());
    int done = 0;
    for (int call = 0; done < frames; ++call) {
        const int size = kCallSizes[call % std::size(kCallSizes)];
        const int n = size < frames - done ? size : frames - done;
        unit.process(io.left.data() + done, io.right.data() + done, n);
        done += n;
    }
}

void hashStereo(Hasher& h, const Stereo& s);

// Adds four workloads, "<name>/noise", "/impulse", "/sine" and "/tail": each makes
// a fresh unit with `make` and runs it over that signal, hashing every output
// frame. `make` returns anything with process(float* L, float* R, int n); it may
// take a FloatPool& for memory the unit borrows.
template <typename Make>
void stereoUnit(WorkloadList& list, const std::string& name, Make make) {
    for (Signal s : {Signal::Noise, Signal::Impulse, Signal::Sine, Signal::Tail}) {
        list.add(name + "/" + signalName(s), [make, s](Hasher& h) {
            FloatPool pool;
            auto unit = [&] {
                if constexpr (std::is_invocable_v<Make, FloatPool&>) return make(pool);
                else return make();
            }();
            Stereo io = makeSignal(s);
            runStereo(unit, io);
            hashStereo(h, io);
        });
    }
}

} // namespace quillorn::determinism
