// Modulators: fx.lfo blocks moving one parameter of a linked block at control rate.
//
// Each tick every LFO computes its value; the contributions of all LFOs aiming at
// one parameter are summed in slider space (a depth of 1 swings the whole slider),
// added to the parameter's own value, and the block is reconfigured. While it is
// moved, the parameter's own value waits in baseValues (a SetParam writes there);
// the first tick no LFO reaches it, it gets that value back.
#include "quillorn/engine.h"

#include "catalogue/param_index.h"
#include "catalogue/slider.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillorn {

namespace {

using gen::BlockType;

constexpr int kTargetBlock = paramIndex(BlockType::FxLfo, "targetBlock");
constexpr int kTargetParam = paramIndex(BlockType::FxLfo, "targetParam");
constexpr int kShape = paramIndex(BlockType::FxLfo, "shape");
constexpr int kSync = paramIndex(BlockType::FxLfo, "sync");
constexpr int kRate = paramIndex(BlockType::FxLfo, "rate");         // Hz
constexpr int kDivision = paramIndex(BlockType::FxLfo, "division"); // beats per cycle
constexpr int kDepth = paramIndex(BlockType::FxLfo, "depth");
constexpr int kPhase = paramIndex(BlockType::FxLfo, "phase");
constexpr int kLaserAngle = paramIndex(BlockType::PowerLaser, "angle");

constexpr double kMinDivision = 0.0625; // beats: one cycle per 1/16 beat at most
constexpr double kMinRate = 0.001;      // Hz
constexpr double kMaxRate = 100.0;
constexpr int kMaxPairs = 64;            // (target, parameter) pairs moved per tick
constexpr int kMaxTargetParam = 31;

double frac(double x) { return x - std::floor(x); }

// The LFO's wave at cycle position f in [0, 1).
double shapeValue(int shape, double f) {
    switch (shape) {
    case 0: return dmath::sin(dmath::kTwoPi * f);
    case 1: return f < 0.5 ? 1.0 : -1.0;
    case 2:
        if (f < 0.25) return 4.0 * f;
        if (f < 0.75) return 2.0 - 4.0 * f;
        return 4.0 * f - 4.0;
    default: return 2.0 * f - 1.0; // saw, for 3 and above
    }
}

// A slider position back to a parameter value, through the row's transform.
double fromSlider(const gen::ParamInfo& row, double s) {
    double v;
    if (row.logScale && row.min > 0.0) v = row.min * dmath::exp2(s * dmath::log2(row.max / row.min));
    else v = row.min + s * (row.max - row.min);
    switch (row.transform) {
    case gen::Transform::Divide: return v / row.k;
    case gen::Transform::Minus: return v - row.k;
    case gen::Transform::SubtractFrom: return row.k - v;
    default: return v;
    }
}

// One tick's sums, on the stack: at most kMaxPairs entries in the order first added.
struct Accumulator {
    struct Entry {
        int32_t slot;
        uint8_t param;
        double sum;
    };
    std::array<Entry, kMaxPairs> entries;
    int count = 0;

    int find(int slot, int param) const {
        for (int i = 0; i < count; ++i)
            if (entries[i].slot == slot && entries[i].param == param) return i;
        return -1;
    }
    // Silently drops a new pair once the table is full.
    void add(int slot, int param, double amount) {
        int i = find(slot, param);
        if (i < 0) {
            if (count == kMaxPairs) return;
            i = count++;
            entries[i] = {slot, static_cast<uint8_t>(param), 0.0};
        }
        entries[i].sum += amount;
    }
};

} // namespace

void Engine::paramChanged(int slot, unsigned char param) {
    Block& b = blocks[slot];
    if (b.type == BlockType::PowerLaser && param == kLaserAngle) b.baseAngle = b.params[kLaserAngle];
    b.changedParam = param;
    configureDsp(b);
    b.changedParam = 255;
    if (b.type == BlockType::PowerToggle) recomputeStaticPower();
}

void Engine::runModulators() {
    Accumulator acc; // entries are written before they are read

    // 1. Every LFO's value, added to the entry of the parameter it reaches.
    for (int a = 0; a < activeCount; ++a) {
        const int lfoSlot = active[a];
        Block& lfo = blocks[lfoSlot];
        if (lfo.type != BlockType::FxLfo) continue;
        const auto& p = lfo.params;

        double position;
        if (p[kSync] != 0.0) {
            position = beat / std::max(p[kDivision], kMinDivision);
        } else {
            position = lfo.lfoPhase;
            lfo.lfoPhase = frac(lfo.lfoPhase + std::clamp(p[kRate], kMinRate, kMaxRate) / kTicksPerSecond);
        }
        const double v = shapeValue(std::max(dmath::roundToI32(p[kShape]), 0), frac(position + p[kPhase]));
        const double depth = std::clamp(p[kDepth], 0.0, 1.0);
        lfo.readout[0] = 0.0f;

        const int target = slotOf(dmath::truncToU32(p[kTargetBlock])); // negative or NaN: no block
        if (target < 0 || target == lfoSlot || !graph.linked(lfoSlot, target)) continue;
        const int param = dmath::roundToI32(p[kTargetParam]);
        const gen::BlockInfo& info = gen::kBlocks[static_cast<std::size_t>(blocks[target].type)];
        if (param < 0 || param > kMaxTargetParam || param >= info.paramCount) continue;
        double unused;
        if (!toSlider(info.params[param], 0.0, unused)) continue; // no slider to move along
        lfo.readout[0] = static_cast<float>(blocks[target].id);
        lfo.readout[1] = static_cast<float>(param);
        acc.add(target, param, v * depth * 0.5);
    }

    // 2. Parameters no LFO reaches any more get their own values back.
    for (int a = 0; a < activeCount; ++a) {
        const int slot = active[a];
        Block& b = blocks[slot];
        if (b.modulatedMask == 0) continue;
        const int count = gen::kBlocks[static_cast<std::size_t>(b.type)].paramCount;
        for (int i = 0; i < count; ++i) {
            const uint32_t bit = 1u << i;
            if ((b.modulatedMask & bit) == 0 || acc.find(slot, i) >= 0) continue;
            b.modulatedMask &= ~bit;
            b.params[i] = b.baseValues[i];
            paramChanged(slot, static_cast<unsigned char>(i));
        }
    }

    // 3. The moved values, from each parameter's own value plus the sum.
    for (int e = 0; e < acc.count; ++e) {
        const auto& entry = acc.entries[e];
        Block& b = blocks[entry.slot];
        const int i = entry.param;
        const gen::ParamInfo& row = gen::kBlocks[static_cast<std::size_t>(b.type)].params[i];
        const uint32_t bit = 1u << i;
        if ((b.modulatedMask & bit) == 0) {
            b.modulatedMask |= bit;
            b.baseValues[i] = b.params[i];
        }
        double s = 0.0;
        toSlider(row, b.baseValues[i], s);
        s += entry.sum;
        s = row.key == "angle" ? frac(s) : std::clamp(s, 0.0, 1.0); // an angle goes round
        const double v = fromSlider(row, s);
        // Unequal also when either is NaN.
        if (v != b.params[i]) {
            b.params[i] = v;
            paramChanged(entry.slot, static_cast<unsigned char>(i));
        }
    }

    // 4. Each LFO shows its target parameter's value.
    for (int a = 0; a < activeCount; ++a) {
        Block& lfo = blocks[active[a]];
        if (lfo.type != BlockType::FxLfo || lfo.readout[0] == 0.0f) continue;
        const int target = slotOf(dmath::truncToU32(lfo.readout[0]));
        if (target < 0) continue;
        const int param = dmath::truncToI32(lfo.readout[1]);
        if (param >= 0 && param < static_cast<int>(gen::kMaxParams)) lfo.readout[2] = static_cast<float>(blocks[target].params[param]);
    }
}

} // namespace quillorn
