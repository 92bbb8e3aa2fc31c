#include "quillorn/catalogue.h"

namespace quillorn::gen {

bool mapAutomation(BlockType type, uint8_t param, double x, double& out) {
    const auto row = static_cast<std::size_t>(type);
    // Types arrive as 16-bit numbers from commands; a row past the table is no type.
    if (row >= kBlockTypeCount) return false;
    const BlockInfo& info = kBlocks[row];
    if (param >= info.paramCount) return false;
    const ParamInfo& p = info.params[param];
    if (p.transform == Transform::None) return false;
    // A NaN position carries no value; keep the parameter where it is.
    if (x != x) return false;

    const double c = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    // Linear even where the slider is drawn on a log scale.
    const double s = (p.max - p.min) * c + p.min;
    switch (p.transform) {
    case Transform::Identity: out = s; return true;
    case Transform::SubtractFrom: out = p.k - s; return true;
    case Transform::Minus: out = s - p.k; return true;
    case Transform::Divide: out = s / p.k; return true;
    case Transform::None: break;
    }
    return false;
}

} // namespace quillorn::gen
