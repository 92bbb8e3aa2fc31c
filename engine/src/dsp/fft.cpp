#include "quillorn/dsp.h"

#include <cassert>
#include <utility>

namespace quillorn::dsp {

namespace {

constexpr std::size_t kSharedTwiddleSize = 4096;

Complex twiddle(std::size_t j, std::size_t stage) {
    const double a = (static_cast<double>(j) * dmath::kTwoPi) / static_cast<double>(stage);
    return {dmath::cos(a), dmath::sin(a)};
}

void bitReverse(std::span<Complex> x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
}

// Radix-2 butterflies; twiddleAt(stage, j) gives e^(i 2 pi j / stage). Within a
// stage the butterflies touch disjoint pairs, so their order does not change the
// result.
template <typename TwiddleAt>
void butterflies(std::span<Complex> x, TwiddleAt twiddleAt) {
    const std::size_t n = x.size();
    for (std::size_t s = 2; s <= n; s <<= 1) {
        const std::size_t half = s >> 1;
        for (std::size_t j = 0; j < half; ++j) {
            const Complex w = twiddleAt(s, j);
            for (std::size_t b = 0; b < n; b += s) {
                const Complex u = x[b + j];
                const Complex v = x[b + j + half] * w;
                x[b + j] = u + v;
                x[b + j + half] = u - v;
            }
        }
    }
}

bool isPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

} // namespace

std::vector<Complex> fftTwiddles(std::size_t size) {
    std::vector<Complex> t;
    if (size < 2) return t;
    t.reserve(size - 1);
    for (std::size_t s = 2; s <= size; s <<= 1)
        for (std::size_t j = 0; j < s / 2; ++j) t.push_back(twiddle(j, s));
    return t;
}

const std::vector<Complex>& sharedFftTwiddles() {
    static const std::vector<Complex> table = fftTwiddles(kSharedTwiddleSize);
    return table;
}

void inverseFft(std::span<Complex> x, std::span<const Complex> twiddles) {
    if (x.size() < 2) return;
    assert(isPowerOfTwo(x.size()));
    assert(twiddles.size() >= x.size() - 1);
    bitReverse(x);
    butterflies(x, [twiddles](std::size_t s, std::size_t j) { return twiddles[s / 2 - 1 + j]; });
}

void inverseFft(std::span<Complex> x) {
    if (x.size() < 2) return;
    assert(isPowerOfTwo(x.size()));
    bitReverse(x);
    butterflies(x, [](std::size_t s, std::size_t j) { return twiddle(j, s); });
}

void forwardFft(std::span<Complex> x) {
    for (Complex& v : x) v = std::conj(v);
    inverseFft(x, sharedFftTwiddles());
    for (Complex& v : x) v = std::conj(v);
}

} // namespace quillorn::dsp
