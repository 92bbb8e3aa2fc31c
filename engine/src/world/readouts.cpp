// The readouts the processor's snapshot copies between process calls: per-block
// monitor values, sample playheads, and the linked pairs oldest link first.
#include "quillorn/engine.h"

#include "world/bits.h"

#include <algorithm>

namespace quillorn {

namespace {

using gen::BlockType;

constexpr int kPrismAngle = 0; // power.prism `angle`

} // namespace

// Writes at most n monitors, in active-list order, and returns how many it wrote. Blocks of types
// not listed below are skipped and use none of the n.
int Engine::monitors(Monitor* out, int n) const {
    if (activeCount == 0 || n < 1) return 0;
    int written = 0;
    for (int i = 0; i < activeCount && written < n; ++i) {
        const Block& b = blocks[active[i]];
        Monitor m;
        m.id = b.id;
        switch (b.type) {
        case BlockType::FxChord:
        case BlockType::FxRandomNote:
        case BlockType::PowerSoundLaser:
        case BlockType::FxCompressor:
        case BlockType::FxLfo: m.values = b.readout; break;
        // The second value is 1 only while logicState is 1.
        case BlockType::PowerChance: m.values = {0.0f, b.logicState == 1 ? 1.0f : 0.0f, 0.0f, 0.0f}; break;
        case BlockType::PowerCounter:
            m.values = {static_cast<float>(b.counterStep), b.logicState == 1 ? 1.0f : 0.0f, 0.0f, 0.0f};
            break;
        case BlockType::PowerGate: m.values = {gateOpen(b) ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f}; break;
        case BlockType::PowerPrism: m.values = {static_cast<float>(b.params[kPrismAngle]), 0.0f, 0.0f, 0.0f}; break;
        default: continue; // no monitor
        }
        out[written++] = m;
    }
    return written;
}

// Writes at most n playheads, one for each playing voice or active grain. Each gives the position
// in seconds as frames over rate, so 24000 / 48000 gives 0.5. Blocks with no sample data, or a
// rate that is not positive (NaN included), are skipped.
int Engine::playheads(Playhead* out, int n) const {
    if (activeCount == 0 || n < 1) return 0;
    int written = 0;
    for (int i = 0; i < activeCount && written < n; ++i) {
        const Block& b = blocks[active[i]];
        const SampleBuffer& s = b.sample;
        if (s.left == nullptr || s.frames == 0 || !(s.sampleRate > 0.0)) continue;
        switch (b.type) {
        case BlockType::SourceRecorder:
        case BlockType::SourceSample:
        case BlockType::SourceSampleGen:
            for (const Voice& v : b.voices) {
                if (written == n) break;
                if (v.samplePlaying == 1 && v.envelopeStage != 0)
                    out[written++] = Playhead{b.id, static_cast<float>(v.samplePosition / s.sampleRate)};
            }
            break;
        case BlockType::SourceGranular:
            for (const Grain& g : b.grains) {
                if (written == n) break;
                if (g.active) out[written++] = Playhead{b.id, static_cast<float>(g.position / s.sampleRate)};
            }
            break;
        default: break;
        }
    }
    return written;
}

int Engine::connections(uint32_t* out, int n) const {
    if (n <= 0) return 0;
    // At most kPairScratch pairs, whatever n is; out needs room for 2 × count ids.
    const int m = std::min(n, kPairScratch);
    // The first m links in slot order...
    int count = 0;
    for (int a = 0; a < kMaxBlocks && count < m; ++a) {
        if (!blocks[a].inUse) continue;
        // Shifting right then left clears the bits at and below a, so each link is taken once,
        // from its lower slot. For example, a = 3 keeps bits 4 and up.
        const ConnectionGraph::Row above = graph.links[a] >> (a + 1) << (a + 1);
        forEachSetBit(above, [&](int b) {
            // a < b here, matching the [lo][hi] layout link uses for ages.
            if (count < m) pairScratch[count++] = PairAge{graph.age[a][b], static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
        });
    }
    if (count == 0) return 0;
    // ...oldest link first. Ages of links are distinct; the slots break any tie
    // all the same, so the order is one whatever the sort.
    std::sort(pairScratch.begin(), pairScratch.begin() + count, [](const PairAge& x, const PairAge& y) {
        if (x.age != y.age) return x.age < y.age;
        if (x.first != y.first) return x.first < y.first;
        return x.second < y.second;
    });
    // Each pair becomes two block ids, the lower slot first.
    for (int i = 0; i < count; ++i) {
        out[2 * i] = blocks[pairScratch[i].first].id;
        out[2 * i + 1] = blocks[pairScratch[i].second].id;
    }
    return count;
}

} // namespace quillorn
