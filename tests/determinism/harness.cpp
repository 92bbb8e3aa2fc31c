// Runs every workload and prints one line per workload: its name and the 64-bit
// hash of everything it produced, in hex.
//
//   quillorn_determinism              all workloads
//   quillorn_determinism --ftz        the same with flush-to-zero and
//                                     denormals-are-zero on, as an audio thread
//                                     under a no-denormals guard runs (x86 only)
//   quillorn_determinism --width W    the FFTs and the convolver on W-bit lanes
//                                     (scalar, 128 or 256) instead of the widest
//                                     this machine has
//   quillorn_determinism --groups     each line followed by the workload's group
//   quillorn_determinism --group NAME only the workloads of group NAME (the tests
//                                     run the groups side by side)
//   quillorn_determinism --dump NAME  every value that workload NAME hashes
#include "determinism/harness.h"

#include "quillorn/dmath.h"

#include "dsp/simd.h"

#include <algorithm>
#include <cstring>
#include <set>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define QUILLORN_HAVE_MXCSR 1
#endif

namespace quillorn::determinism {

const char* signalName(Signal s) {
    switch (s) {
    case Signal::Noise: return "noise";
    case Signal::Impulse: return "impulse";
    case Signal::Sine: return "sine";
    default: return "tail";
    }
}

Stereo makeSignal(Signal s) {
    const int frames = s == Signal::Tail ? kTailFrames : kSignalFrames;
    Stereo out{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    switch (s) {
    case Signal::Noise:
    case Signal::Tail: {
        const int burst = s == Signal::Noise ? 4096 : 2400;
        Pcg32 l, r;
        l.seed(s == Signal::Noise ? 1 : 3, 1);
        r.seed(s == Signal::Noise ? 2 : 4, 2);
        for (int i = 0; i < burst; ++i) {
            out.left[i] = l.nextFloat() * 2.0f - 1.0f;
            out.right[i] = r.nextFloat() * 2.0f - 1.0f;
        }
        break;
    }
    case Signal::Impulse:
        out.left[0] = 1.0f;
        out.right[1] = -0.5f;
        break;
    case Signal::Sine:
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / 48000.0;
            out.left[i] = static_cast<float>(0.5 * dmath::sin(dmath::kTwoPi * 440.0 * t));
            out.right[i] = static_cast<float>(0.25 * dmath::sin(dmath::kTwoPi * 1000.0 * t));
        }
        break;
    }
    return out;
}

void hashStereo(Hasher& h, const Stereo& s) {
    for (std::size_t i = 0; i < s.left.size(); ++i) {
        h.add(s.left[i]);
        h.add(s.right[i]);
    }
}

namespace {

struct Registered {
    const char* name;
    void (*add)(WorkloadList&);
};

// Built on first use, so registrations from any file's static initialisers find it.
std::vector<Registered>& registry() {
    static std::vector<Registered> groups;
    return groups;
}

} // namespace

WorkloadGroup::WorkloadGroup(const char* name, void (*add)(WorkloadList&)) { registry().push_back({name, add}); }

WorkloadList allWorkloads() {
    std::vector<Registered> groups = registry();
    // Static initialisers run in link order; the output should not depend on it.
    std::sort(groups.begin(), groups.end(),
              [](const Registered& a, const Registered& b) { return std::strcmp(a.name, b.name) < 0; });
    WorkloadList list;
    for (const Registered& g : groups) {
        list.startGroup(g.name);
        g.add(list);
    }
    return list;
}

} // namespace quillorn::determinism

namespace {

// MXCSR flush-to-zero (bit 15) and denormals-are-zero (bit 6): 0x8040, the bits a
// no-denormals guard sets on the audio thread.
bool enterFlushToZero() {
#ifdef QUILLORN_HAVE_MXCSR
    _mm_setcsr(_mm_getcsr() | 0x8040u);
    return true;
#else
    return false;
#endif
}

// Whether this thread now flushes: half the smallest normal double must come out
// as 0 (volatile, so the compiler cannot fold it in the normal mode).
bool flushesToZero() {
    volatile double smallestNormal = 0x1p-1022;
    volatile double half = smallestNormal * 0.5;
    return half == 0.0;
}

int usage() {
    std::fprintf(stderr, "usage: quillorn_determinism [--ftz] [--width scalar|128|256] [--groups] [--group NAME]"
                         " [--dump NAME]\n");
    return 2;
}

bool parseWidth(const char* text, quillorn::simd::Width& width) {
    using quillorn::simd::Width;
    if (std::strcmp(text, "scalar") == 0) width = Width::Scalar;
    else if (std::strcmp(text, "128") == 0) width = Width::Bits128;
    else if (std::strcmp(text, "256") == 0) width = Width::Bits256;
    else return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace quillorn::determinism;

    bool ftz = false;
    bool groups = false;
    const char* dumpName = nullptr;
    quillorn::simd::Width width = quillorn::simd::available();
    const char* onlyGroup = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ftz") == 0) ftz = true;
        else if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc && parseWidth(argv[i + 1], width)) ++i;
        else if (std::strcmp(argv[i], "--groups") == 0) groups = true;
        else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) dumpName = argv[++i];
        else if (std::strcmp(argv[i], "--group") == 0 && i + 1 < argc) onlyGroup = argv[++i];
        else return usage();
    }
    if (width > quillorn::simd::available()) {
        std::fprintf(stderr, "this build or processor has no lanes that wide\n");
        return 77; // CTest's skip code
    }
    quillorn::simd::limitWidth(width);
    if (ftz && !enterFlushToZero()) {
        std::fprintf(stderr, "flush-to-zero mode is not available on this platform\n");
        return 77; // CTest's skip code
    }
    if (ftz != flushesToZero()) {
        std::fprintf(stderr, "the thread's flush-to-zero mode is not what was asked for\n");
        return 1;
    }

    const WorkloadList list = allWorkloads();
    std::set<std::string> names;
    for (const Workload& w : list.items()) {
        if (!names.insert(w.name).second) {
            std::fprintf(stderr, "two workloads are named %s\n", w.name.c_str());
            return 1;
        }
    }

    // Names are checked across every group above, even when only one group runs.
    if (onlyGroup != nullptr && std::none_of(list.items().begin(), list.items().end(),
                                             [&](const Workload& w) { return w.group == onlyGroup; })) {
        std::fprintf(stderr, "no workload group named %s\n", onlyGroup);
        return 1;
    }

    bool found = dumpName == nullptr;
    for (const Workload& w : list.items()) {
        if (onlyGroup != nullptr && w.group != onlyGroup) continue;
        if (dumpName != nullptr && w.name != dumpName) continue;
        found = true;
        Hasher h;
        if (dumpName != nullptr) h.dumpTo(stdout);
        w.run(h);
        std::printf("%s %016llx", w.name.c_str(), static_cast<unsigned long long>(h.value()));
        if (groups) std::printf(" %s", w.group.c_str());
        std::printf("\n");
    }
    if (!found) {
        std::fprintf(stderr, "no workload named %s\n", dumpName);
        return 1;
    }
    return 0;
}
