#include "dsp/biquad_coefficients.h"

#include "dsp/held.h"
#include "dsp/sample_rate.h"

#include <cmath>

namespace quillorn::dsp {

namespace {

// Linear resonances of the low-passes: 10^(-100/20) for the follower (a heavily
// damped smoother) and 10^(2/20) for the sweep.
constexpr double kFollowerResonance = 9.999999999999996e-06;
constexpr double kSweepResonance = 1.2589254117941673;

// The follower's rate curve has 1024 points over [-1, 1]; the sweep's square-root
// curve 8192.
constexpr double kRateCurveLast = 1023.0;
constexpr double kSqrtCurveLast = 8191.0;

// Follower rate for how far the rectified input lies above its own smoothed value
// of 128 frames ago: points at or below the curve's centre hold the attack rate,
// those above it the release rate.
inline double followerRate(double a, float delayed, double attack, double release) {
    const double v = (((a - delayed) * 10000.0 + 1.0) * kRateCurveLast) * 0.5;
    if (v <= 0.0) return attack;
    if (v >= kRateCurveLast) return release;
    const int32_t j = dmath::truncToI32(v);
    const double fr = v - j;
    // Point i lies at 2i/1023 - 1, which is <= 0 for i <= 511.
    const double lower = j <= 511 ? attack : release;
    const double upper = j + 1 <= 511 ? attack : release;
    return fr * upper + (1.0 - fr) * lower;
}

inline double sqrtPoint(int32_t i) { return std::sqrt(std::fabs((2.0 * i) / kSqrtCurveLast - 1.0)); }

inline double sqrtCurve(float y) {
    const double u = ((static_cast<double>(y) + 1.0) * kSqrtCurveLast) * 0.5;
    if (u <= 0.0 || u >= kSqrtCurveLast) return 1.0;
    const int32_t j = dmath::truncToI32(u);
    const double fr = u - j;
    return fr * sqrtPoint(j + 1) + (1.0 - fr) * sqrtPoint(j);
}

} // namespace

void AutoWahFx::configure(double octaves, double baseFrequency, double mix, double attack, double release,
                          double sr) {
    sampleRate = usableRate(sr, sampleRate);
    const double rate = sampleRate;
    const MixGains g = equalPowerMix(mix);
    wet = g.wet;
    dry = g.dry;
    inputBoost = 1.0 / dmath::exp2(-5.0 / 3.0);
    // The follower never runs slower than one 128-frame quantum.
    const double slowest = 128.0 / rate;
    const double a = 1.0 / (attack > 1e-6 ? attack : 1e-6);
    const double r = 1.0 / (release > 1e-6 ? release : 1e-6);
    attackRate = slowest > a ? slowest : a;
    releaseRate = slowest > r ? slowest : r;
    minFrequency = baseFrequency;
    const double top = baseFrequency * dmath::exp2(octaves);
    const double nyquist = rate * 0.5;
    maxFrequency = top < nyquist ? top : nyquist;
}

void AutoWahFx::process(float* L, float* R, int n) {
    if (n <= 0) return;

    Biquad folL = followerLeft, folR = followerRight;
    std::array<Biquad, 3> lpL = lowpassLeft, lpR = lowpassRight;
    Biquad pkL = peakLeft, pkR = peakRight;
    uint32_t iL = ringLeftIndex & kFeedbackRingMask;
    uint32_t iR = ringRightIndex & kFeedbackRingMask;
    const double w = wet, dr = dry, boost = inputBoost, attack = attackRate, release = releaseRate;
    // The sweep's ends, raised to kMinFrequency.
    const double lo = atLeast(minFrequency, kMinFrequency);
    const double span = atLeast(maxFrequency, kMinFrequency) - lo, rate = sampleRate;

    for (int i = 0; i < n; ++i) {
        const float xL = L[i];
        const float xR = R[i];

        // Envelope follower: rectify, pick the rate, smooth.
        double aL = std::fabs(boost * xL);
        double aR = std::fabs(boost * xR);
        aL = aL > 1.0 ? 1.0 : aL;
        aR = aR > 1.0 ? 1.0 : aR;
        const double rateL = followerRate(aL, ringLeft[iL], attack, release);
        const double rateR = followerRate(aR, ringRight[iR], attack, release);
        const BiquadCoefficients fk = passCoefficients(false, nyquistFraction((rateL + rateR) * 0.5, rate), kFollowerResonance);
        setCoefficients(folL, fk);
        setCoefficients(folR, fk);
        const auto yL = static_cast<float>(folL.step(static_cast<float>(aL)));
        const auto yR = static_cast<float>(folR.step(static_cast<float>(aR)));
        ringLeft[iL] = yL;
        ringRight[iR] = yR;
        iL = (iL + 1) & kFeedbackRingMask;
        iR = (iR + 1) & kFeedbackRingMask;

        // Sweep: both channels' envelopes, square-root law, averaged.
        const double sL = sqrtCurve(yL);
        const double sR = sqrtCurve(yR);
        const double F = (span * sR + lo + (sL * span + lo)) * 0.5; // Hz
        const BiquadCoefficients sk = passCoefficients(false, nyquistFraction(F, rate), kSweepResonance);
        for (int k = 0; k < 3; ++k) {
            setCoefficients(lpL[k], sk);
            setCoefficients(lpR[k], sk);
        }
        pkL.set(Biquad::Peaking, F, 1.0, 30.0, rate);
        setCoefficients(pkR, coefficientsOf(pkL));

        float oL = xL;
        float oR = xR;
        for (int k = 0; k < 3; ++k) {
            oL = static_cast<float>(lpL[k].step(oL));
            oR = static_cast<float>(lpR[k].step(oR));
        }
        oL = static_cast<float>(pkL.step(oL));
        oR = static_cast<float>(pkR.step(oR));

        L[i] = static_cast<float>(static_cast<double>(oL) * w + xL * dr);
        R[i] = static_cast<float>(static_cast<double>(oR) * w + xR * dr);
    }

    followerLeft = folL;
    followerRight = folR;
    lowpassLeft = lpL;
    lowpassRight = lpR;
    peakLeft = pkL;
    peakRight = pkR;
    ringLeftIndex = iL;
    ringRightIndex = iR;
}

} // namespace quillorn::dsp
