// Writes the engine's catalogue tables to stdout as JSON, every number in its
// shortest round-trip form, so a script can compare them with the page's copy.
#include "quillorn/catalogue.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

using namespace quillorn::gen;

namespace {

std::string number(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Ids and keys are plain ASCII words; escape the two characters that could break
// the JSON anyway.
std::string text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

int main() {
    std::string out = "[\n";
    for (std::size_t i = 0; i < kBlocks.size(); ++i) {
        const BlockInfo& b = kBlocks[i];
        out += "{\"type\":" + std::to_string(static_cast<int>(b.type));
        out += ",\"id\":" + text(b.id);
        out += ",\"v1Type\":" + text(b.v1Type);
        out += ",\"kind\":" + std::to_string(static_cast<int>(b.kind));
        out += ",\"catchment\":" + number(b.catchment);
        out += ",\"draft\":" + std::to_string(b.draft);
        out += ",\"outlineCount\":" + std::to_string(b.outlineCount);
        out += ",\"outline\":[";
        for (std::size_t j = 0; j < b.outlineCount; ++j)
            out += std::string(j ? "," : "") + "[" + number(b.outline[j].x) + "," + number(b.outline[j].y) + "]";
        out += "],\"paramsIsNull\":" + std::string(b.params == nullptr ? "true" : "false");
        out += ",\"paramCount\":" + std::to_string(b.paramCount);
        out += ",\"params\":[";
        for (int j = 0; j < b.paramCount; ++j) {
            const ParamInfo& p = b.params[j];
            out += std::string(j ? "," : "") + "\n  {\"key\":" + text(p.key);
            out += ",\"defaultValue\":" + number(p.defaultValue);
            out += ",\"isNumber\":" + std::to_string(p.isNumber);
            out += ",\"transform\":" + std::to_string(static_cast<int>(p.transform));
            out += ",\"min\":" + number(p.min) + ",\"max\":" + number(p.max) + ",\"k\":" + number(p.k);
            out += ",\"logScale\":" + std::to_string(p.logScale) + "}";
        }
        out += "]}";
        out += i + 1 < kBlocks.size() ? ",\n" : "\n";
    }
    out += "]\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
