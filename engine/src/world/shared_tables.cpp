#include "world/shared_tables.h"

#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace quillorn {

namespace {

struct Cache {
    std::mutex mutex;
    std::map<int32_t, SharedTables> byRate;
    // The morphing bank's contents do not depend on the rate, only its Nyquist
    // limit does: later rates copy the first bank instead of recomputing it.
    std::shared_ptr<const dsp::TableBank> firstTableBank;
};

Cache& cache() {
    static Cache c;
    return c;
}

std::shared_ptr<const dsp::ConvolutionKernel> buildDefaultKernel(int32_t sampleRate) {
    const int32_t n = defaultImpulseFrames(sampleRate);
    const auto sr = static_cast<double>(sampleRate);
    auto kernel = std::make_shared<dsp::ConvolutionKernel>();
    kernel->reserve(n);
    std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
    dsp::makeDefaultImpulse(left.data(), right.data(), n, sr);
    kernel->build(left.data(), right.data(), static_cast<unsigned>(n), sr, sr);
    return kernel;
}

// Runs `build` on a thread of its own where the platform has threads, so the three
// tables of a new rate are built side by side; otherwise (or when no thread can be
// started) the result is built when it is asked for.
template <typename Build>
auto startBuilding(Build build) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return std::async(std::launch::deferred, build);
#else
    try {
        return std::async(std::launch::async, build);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, build);
    }
#endif
}

} // namespace

int32_t defaultImpulseFrames(int32_t sampleRate) { return dmath::truncToI32(2.5 * sampleRate); }

SharedTables sharedTablesFor(int32_t sampleRate) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (auto it = c.byRate.find(sampleRate); it != c.byRate.end()) return it->second;

    const auto sr = static_cast<double>(sampleRate);
    auto kernel = startBuilding([sampleRate] { return buildDefaultKernel(sampleRate); });
    auto wavetables = startBuilding([sr] { return std::make_shared<const dsp::WavetableBank>(sr); });
    SharedTables t;
    if (c.firstTableBank == nullptr) {
        c.firstTableBank = std::make_shared<const dsp::TableBank>(sr);
        t.tables = c.firstTableBank;
    } else {
        auto copy = std::make_shared<dsp::TableBank>(*c.firstTableBank);
        copy->nyquist = sr * 0.5; // as the constructor sets it
        t.tables = std::move(copy);
    }
    t.wavetables = wavetables.get();
    t.defaultKernel = kernel.get();
    c.byRate.emplace(sampleRate, t);
    return t;
}

void dropSharedTables() {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.byRate.clear();
    c.firstTableBank.reset();
}

} // namespace quillorn
