// Determinism workloads: the block catalogue's slider maps.
#include "determinism/workloads/support.h"

#include "quillorn/catalogue.h"

#include "catalogue/slider.h"

namespace quillorn::determinism {

namespace {

// The catalogue's slider maps, for every parameter of every block type.
void catalogue(WorkloadList& list) {
    // Feeds mapAutomation every block type and parameter index. Both loops use inclusive bounds,
    // so row kBlockTypeCount and param kMaxParams are also passed. Each call hashes the returned
    // status and then the output value.
    list.add("catalogue.map-automation", [](Hasher& h) {
        for (std::size_t row = 0; row <= gen::kBlockTypeCount; ++row) {
            const auto type = static_cast<gen::BlockType>(row);
            for (int param = 0; param <= static_cast<int>(gen::kMaxParams); ++param) {
                auto map = [&](double x) {
                    // The output starts at a fixed sentinel, so the hash also records what the
                    // call leaves in out when it does not write it.
                    double out = -12345.0;
                    h.add(static_cast<int32_t>(gen::mapAutomation(type, static_cast<uint8_t>(param), x, out)));
                    h.add(out);
                };
                // The inputs reach a quarter beyond each end of [0, 1]. NaN is then sent on its
                // own as one more input.
                forEach(-0.25, 1.25, 150, map);
                map(kNaN);
            }
        }
    });
    list.add("catalogue.to-slider", [](Hasher& h) {
        for (const gen::BlockInfo& info : gen::kBlocks) {
            for (int i = 0; i < info.paramCount; ++i) {
                const gen::ParamInfo& p = info.params[i];
                // The sweep reaches a quarter of the range's width past each end. For min 0 and
                // max 100 that gives lo -25 and hi 125, so in-range and out-of-range values both
                // reach toSlider.
                const double lo = p.min - (p.max - p.min) * 0.25;
                const double hi = p.max + (p.max - p.min) * 0.25;
                forEach(lo, hi, 300, [&](double v) {
                    double out = -12345.0;
                    h.add(static_cast<int32_t>(toSlider(p, v, out)));
                    h.add(out);
                });
            }
        }
    });
}

const WorkloadGroup kGroup("catalogue", [](WorkloadList& list) {
    catalogue(list);
});

} // namespace

} // namespace quillorn::determinism
