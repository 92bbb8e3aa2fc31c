// Writes, for every parameter row with a slider, the engine's mapAutomation at
// fixed positions and toSlider at fixed values, as JSON on stdout, so the page's
// slider code can be checked against the engine's.
#include "catalogue/slider.h"
#include "quillorn/catalogue.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string>

using namespace quillorn;

namespace {

std::string number(double v) {
    if (v != v) return "null";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

constexpr std::array<double, 9> kPositions{-0.5, 0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0, 2.0};

} // namespace

int main() {
    std::string out = "[";
    bool first = true;
    for (const gen::BlockInfo& b : gen::kBlocks) {
        for (int i = 0; i < b.paramCount; ++i) {
            const gen::ParamInfo& p = b.params[i];
            if (p.transform == gen::Transform::None) continue;
            out += first ? "\n" : ",\n";
            first = false;
            out += "{\"type\":" + std::to_string(static_cast<int>(b.type)) + ",\"param\":" + std::to_string(i);
            out += ",\"map\":[";
            for (std::size_t j = 0; j < kPositions.size(); ++j) {
                double v = 0.0;
                const bool ok = gen::mapAutomation(b.type, static_cast<uint8_t>(i), kPositions[j], v);
                out += std::string(j ? "," : "") + "[" + number(kPositions[j]) + "," + (ok ? number(v) : "null") + "]";
            }
            // toSlider at the default, at the values of the slider's ends and middle,
            // and beyond both ends.
            double lo = 0.0, mid = 0.0, hi = 0.0;
            gen::mapAutomation(b.type, static_cast<uint8_t>(i), 0.0, lo);
            gen::mapAutomation(b.type, static_cast<uint8_t>(i), 0.5, mid);
            gen::mapAutomation(b.type, static_cast<uint8_t>(i), 1.0, hi);
            const std::array<double, 6> values{p.defaultValue, lo, mid, hi, lo - (hi - lo), hi + (hi - lo)};
            out += "],\"slider\":[";
            for (std::size_t j = 0; j < values.size(); ++j) {
                double pos = 0.0;
                const bool ok = toSlider(p, values[j], pos);
                out += std::string(j ? "," : "") + "[" + number(values[j]) + "," + (ok ? number(pos) : "null") + "]";
            }
            out += "]}";
        }
    }
    out += "\n]\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
