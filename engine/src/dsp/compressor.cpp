// Dynamics compressor after the Web Audio DynamicsCompressor kernel.
#include "quillorn/dsp.h"

#include "dsp/sample_rate.h"

#include <algorithm>
#include <cmath>

namespace quillorn::dsp {

namespace {

constexpr double kNoLevelDb = -1000.0;  // dB of a level that is not above 0
constexpr double kLookaheadSeconds = 0.006;
constexpr double kMinAttackSeconds = 0.001;
constexpr double kDetectorReleaseSeconds = 0.0025;
constexpr double kReleaseDbPerZone = 5.0; // the envelope releases 5 dB per `frames`
constexpr double kQuietLevel = 0.0001;    // below this the detector sees attenuation 1

double toDb(double v) { return v > 0.0 ? (dmath::log2(v) * dmath::kLog10Of2) * 20.0 : kNoLevelDb; }
double fromDb(double d) { return dmath::exp2((d * 0.05) * dmath::kLog2Of10); }

} // namespace

void MasterCompressor::prepare(double rate) {
    sampleRate = usableRate(rate, sampleRate);
    lookahead = std::min(dmath::truncToI32(sampleRate * kLookaheadSeconds), kRingSize - 1);
    if (lookahead < 0) lookahead = 0;
    // Settings too, so a prepared compressor passes audio whether or not its owner
    // ever calls setParams (the makeup gain is 0 until the first one).
    setParams(kMasterThresholdDb, kMasterKneeDb, kMasterRatio, kMasterAttack, kMasterRelease);
    detectorAverage = 0.0;
    compressorGain = 1.0;
    maxAttackCompressionDiffDb = -1.0;
    envelopeRate = 0.0;
    scaledDesiredGain = 0.0;
    readIndex = 0;
    writeIndex = lookahead;
    frameCounter = 0;
    std::fill(&delay[0][0], &delay[0][0] + 2 * kRingSize, 0.0f);
}

namespace {

// The knee curve: unity below the threshold lt, then an exponential approach of
// slope k toward lt + 1/k.
double kneeCurve(double v, double lt, double k) {
    if (v < lt) return v;
    return lt + (1.0 - dmath::exp2(((v - lt) * k) * -1.4426950408889634)) / k;
}

} // namespace

double MasterCompressor::kAtSlope(double threshold, double knee, double desiredSlope) const {
    const double xDb = threshold + knee;
    const double x = fromDb(xDb);
    // With a negative knee the curve's slope is 1 for every k; these are what the
    // search below returns for a constant slope of 1.
    if (x < linearThreshold) return desiredSlope > 1.0 ? 0.10001193925944235 : 9997.680657662744;

    const double x2 = 1.001 * x;
    const double d = toDb(x2) - xDb;
    double minK = 0.1;
    double maxK = 10000.0;
    double kk = 5.0;
    for (int i = 0; i < 15; ++i) {
        const double m = (toDb(kneeCurve(x2, linearThreshold, kk)) - toDb(kneeCurve(x, linearThreshold, kk))) / d;
        if (m < desiredSlope) {
            maxK = kk; // too steep a bend
        } else {
            minK = kk;
        }
        kk = std::sqrt(minK * maxK);
    }
    return kk;
}

double MasterCompressor::saturate(double x, double kneeExponent) const {
    if (x < kneeThreshold) return kneeCurve(x, linearThreshold, kneeExponent);
    return fromDb(yKneeThresholdDb + slope * (toDb(x) - kneeThresholdDb));
}

void MasterCompressor::setParams(double threshold, double knee, double ratio, double attack, double release) {
    linearThreshold = fromDb(threshold);
    slope = 1.0 / ratio;
    k = kAtSlope(threshold, knee, 1.0 / ratio);
    kneeThresholdDb = threshold + knee;
    kneeThreshold = fromDb(kneeThresholdDb);
    yKneeThresholdDb = toDb(kneeCurve(kneeThreshold, linearThreshold, k));
    makeupGain = dmath::pow(1.0 / saturate(1.0, k), 0.6);
    attackFrames = std::max(attack, kMinAttackSeconds) * sampleRate;
    satReleaseFrames = kDetectorReleaseSeconds * sampleRate;
    // What process computes in its most common cases, worked out once with the
    // same operations: a frame below the threshold (attenuation 1, so 2 dB) and an
    // envelope at rest (1).
    unattenuatedRelease = fromDb(2.0 / satReleaseFrames) - 1.0;
    restingGain = dmath::sin(1.5707963267948966) * makeupGain;
    // A quartic in the amount of compression x (0 at -12 dB and below, 3 at 0 dB)
    // through 0.09, 0.16, 0.42 and 0.98 times the release at x = 0, 1, 2, 3.
    const double releaseFrames = release * sampleRate;
    kA = 0.08999999999999994 * releaseFrames;
    kB = 0.005988750244256685 * releaseFrames;
    kC = 0.050409513441085324 * releaseFrames;
    kD = 0.012655416910923124 * releaseFrames;
    kE = 0.0009463194037350395 * releaseFrames;
}

void MasterCompressor::updateEnvelopeRate() {
    // The envelope runs before a sine warp; asin pre-warps its target to match.
    scaledDesiredGain = dmath::asin(detectorAverage) / 1.5707963267948966;
    const double g = compressorGain;

    double c;
    if (scaledDesiredGain == 0.0) {
        c = scaledDesiredGain > g ? -1.0 : 1.0;
    } else {
        const double q = g / scaledDesiredGain;
        c = q > 0.0 ? toDb(q) : kNoLevelDb;
    }

    if (scaledDesiredGain > g) {
        // Releasing: the less compression is left, the slower.
        maxAttackCompressionDiffDb = -1.0;
        const double x = c < -12.0 ? 0.0 : (std::min(c, 0.0) + 12.0) * 0.25;
        const double x2 = x * x;
        const double x3 = x2 * x;
        const double x4 = x2 * x2;
        const double frames = kA + kB * x + kC * x2 + kD * x3 + kE * x4;
        envelopeRate = fromDb(kReleaseDbPerZone / frames);
    } else {
        // Attacking: fast enough to cover the largest difference of this attack.
        if (maxAttackCompressionDiffDb == -1.0 || maxAttackCompressionDiffDb < c) maxAttackCompressionDiffDb = c;
        const double e = std::max(maxAttackCompressionDiffDb, 0.5);
        envelopeRate = 1.0 - dmath::pow(0.25 / e, 1.0 / attackFrames);
    }
}

void MasterCompressor::process(float& L, float& R) {
    if (frameCounter == 0) updateEnvelopeRate();
    frameCounter = (frameCounter + 1) & (kBlockFrames - 1);

    delay[0][writeIndex] = L;
    delay[1][writeIndex] = R;

    // A non-finite sample would poison the detector and the envelope for good; the
    // detector takes it as silence. The sample itself still passes the delay.
    const float l = std::isfinite(L) ? std::fabs(L) : 0.0f;
    const float r = std::isfinite(R) ? std::fabs(R) : 0.0f;
    const double in = std::max(l, r);

    const double shaped = saturate(in, k);
    const double attenuation = in <= kQuietLevel ? 1.0 : shaped / in;
    // The detector falls at once and rises at a rate that depends on how far the
    // frame is attenuated, at least 2 dB.
    double rate = 1.0;
    if (attenuation > detectorAverage) {
        rate = attenuation == 1.0 ? unattenuatedRelease
                                  : fromDb(std::max(-toDb(attenuation), 2.0) / satReleaseFrames) - 1.0;
    }
    detectorAverage = std::min(1.0, (attenuation - detectorAverage) * rate + detectorAverage);

    if (envelopeRate < 1.0) {
        compressorGain = (scaledDesiredGain - compressorGain) * envelopeRate + compressorGain;
    } else {
        compressorGain = std::min(1.0, envelopeRate * compressorGain);
    }
    detectorAverage = flushTiny(detectorAverage);
    compressorGain = flushTiny(compressorGain);

    const double gain =
        compressorGain == 1.0 ? restingGain : dmath::sin(compressorGain * 1.5707963267948966) * makeupGain;
    L = static_cast<float>(delay[0][readIndex] * gain);
    R = static_cast<float>(delay[1][readIndex] * gain);
    readIndex = (readIndex + 1) & (kRingSize - 1);
    writeIndex = (writeIndex + 1) & (kRingSize - 1);
}

double MasterCompressor::reductionDb() const {
    const double s = dmath::sin(1.5707963267948966 * compressorGain);
    return toDb(s);
}

} // namespace quillorn::dsp
