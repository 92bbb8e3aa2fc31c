/*
 * Reads members of page payloads, converts between juce::var and nlohmann::json, makes page values
 * fit for log lines, and writes the snapshot payload as JSON text by hand. The member readers all
 * go through memberOf and scalar. A member that is absent, or that is not an int, int64, double,
 * bool or string, gives the caller's fallback. writeSnapshot builds into a string owned by the
 * caller and cuts each array to its Snapshot maximum.
 */
#include "EditorSend.h"

#include "quillorn/patch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quillorn::plugin::page {
namespace {

// Void, arrays, objects and methods fail this test, so each of them reads as missing.
bool scalar(const juce::var& v) {
    return v.isInt() || v.isInt64() || v.isDouble() || v.isBool() || v.isString();
}

// The member, or void when the payload is not an object or lacks it.
juce::var memberOf(const juce::var& payload, const juce::Identifier& name) {
    const auto* object = payload.getDynamicObject();
    if (object == nullptr || !object->hasProperty(name)) return {};
    return object->getProperty(name);
}

void appendFloat(std::string& out, float v) {
    // JSON has no token for NaN or infinity, so such values are written as 0.
    if (!std::isfinite(v)) v = 0.0f;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendUnsigned(std::string& out, uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

template <typename Item, typename Write>
void appendArray(std::string& out, const char* key, const Item* items, int32_t count, int32_t max, Write write) {
    // The leading comma relies on "view" having been written first.
    out += ",\"";
    out += key;
    out += "\":[";
    // A negative count writes an empty array, and a count above max writes only max items.
    const int32_t n = std::clamp(count, 0, max);
    for (int32_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        write(items[i]);
    }
    out += ']';
}

} // namespace

double toDouble(const juce::var& value, double fallback) {
    if (!scalar(value)) return fallback;
    return static_cast<double>(value);
}

int integer(const juce::var& payload, const juce::Identifier& name, int fallback) {
    const juce::var v = memberOf(payload, name);
    if (!scalar(v)) return fallback;
    // A plain int is returned as it is, without a round trip through double.
    if (v.isInt()) return static_cast<int>(v);
    // int64, double, bool and numeric text all pass through one double, so a single clamp covers
    // them; for example 3e9 becomes 2147483647.
    const double d = v.isInt64() ? static_cast<double>(static_cast<juce::int64>(v)) : static_cast<double>(v);
    // std::clamp passes NaN through unchanged, and converting NaN to int is undefined.
    if (std::isnan(d)) return fallback;
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(d, lo, hi));
}

bool boolean(const juce::var& payload, const juce::Identifier& name, bool fallback) {
    const juce::var v = memberOf(payload, name);
    return scalar(v) ? static_cast<bool>(v) : fallback;
}

double number(const juce::var& payload, const juce::Identifier& name, double fallback) {
    return toDouble(memberOf(payload, name), fallback);
}

juce::String text(const juce::var& payload, const juce::Identifier& name, const juce::String& fallback) {
    const juce::var v = memberOf(payload, name);
    return scalar(v) ? v.toString() : fallback;
}

std::optional<nlohmann::json> jsonForm(const juce::var& value) {
    // A default nlohmann::json is null, so a missing value reads as JSON null rather than failing.
    if (value.isVoid() || value.isUndefined()) return nlohmann::json();
    nlohmann::json form;
    std::string error;
    // The value is written on one line and read back, and the parser's error text is dropped here.
    if (!patch::parseJson(juce::JSON::toString(value, true).toStdString(), form, error)) return std::nullopt;
    return form;
}

juce::var toVar(const nlohmann::json& value) {
    // Text that is not UTF-8 (a file name from a Latin-1 folder) is written with
    // replacement characters rather than throwing.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return juce::JSON::parse(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
}

juce::String forLog(const juce::var& value) {
    // Whole numbers below 1e15 print through long long, so 3.0 becomes "3"; other values use the
    // shortest double form.
    if (value.isInt() || value.isInt64() || value.isDouble()) {
        const double d = static_cast<double>(value);
        if (!std::isfinite(d)) return "0";
        char buf[32];
        const auto r = (d == std::trunc(d) && std::abs(d) < 1e15)
                           ? std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d))
                           : std::to_chars(buf, buf + sizeof buf, d);
        return juce::String(buf, static_cast<size_t>(r.ptr - buf));
    }
    juce::String s = scalar(value) ? value.toString() : juce::String();
    // The text is cut to kMaxLogChars characters before any replacement, so the output has at most
    // that many characters.
    if (s.length() > kMaxLogChars) s = s.substring(0, kMaxLogChars);
    juce::String out;
    // Each replacement is the one byte '?', so the output never needs more than the input's UTF-8
    // size.
    out.preallocateBytes(static_cast<size_t>(s.getNumBytesAsUTF8()));
    for (auto p = s.getCharPointer(); !p.isEmpty(); ++p) {
        const juce::juce_wchar c = *p;
        // C0 controls, DEL, the C1 range and U+2028/U+2029 all become "?", which keeps a log entry
        // on one line.
        out += (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029) ? juce::juce_wchar('?') : c;
    }
    return out;
}

void writeSnapshot(const Snapshot& s, std::string& out) {
    // Clearing, rather than building a new string, keeps the reused buffer's capacity.
    out.clear();
    out += "{\"view\":";
    appendUnsigned(out, s.stage);
    appendArray(out, "particles", s.particles.data(), s.particleCount, Snapshot::kMaxParticles,
                [&](const Snapshot::Particle& p) {
                    appendFloat(out, p.x);
                    out += ',';
                    appendFloat(out, p.y);
                    out += ',';
                    appendFloat(out, p.value);
                });
    appendArray(out, "connections", s.connections.data(), s.connectionCount, Snapshot::kMaxConnections,
                [&](const Snapshot::Connection& c) {
                    appendUnsigned(out, c.a);
                    out += ',';
                    appendUnsigned(out, c.b);
                });
    appendArray(out, "powered", s.powered.data(), s.poweredCount, Snapshot::kMaxPowered,
                [&](uint32_t id) { appendUnsigned(out, id); });
    appendArray(out, "beams", s.beams.data(), s.beamCount, Snapshot::kMaxBeams, [&](const Snapshot::Beam& b) {
        appendFloat(out, b.x1);
        out += ',';
        appendFloat(out, b.y1);
        out += ',';
        appendFloat(out, b.x2);
        out += ',';
        appendFloat(out, b.y2);
    });
    appendArray(out, "playheads", s.playheads.data(), s.playheadCount, Snapshot::kMaxPlayheads,
                [&](const Snapshot::Playhead& p) {
                    appendFloat(out, p.block);
                    out += ',';
                    appendFloat(out, p.position);
                });
    appendArray(out, "monitors", s.monitors.data(), s.monitorCount, Snapshot::kMaxMonitors,
                [&](const Snapshot::Monitor& m) {
                    appendFloat(out, m.block);
                    // Each monitor writes its block followed by every element of values, so its
                    // stride is one more than the size of values.
                    for (float v : m.values) {
                        out += ',';
                        appendFloat(out, v);
                    }
                });
    out += '}';
}

} // namespace quillorn::plugin::page
