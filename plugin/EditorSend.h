// The editor's side of the page's JSON: reading members of page payloads with
// their defaults, the two conversions between JUCE's variant values and JSON
// values, and the direct writer of the "ql_snapshot" payload.
//
// Page payloads are outside input. A member is read the way juce::var converts
// (numbers, booleans and numeric text to a number; any of them to text), except
// that a member holding an array or an object reads as missing, and a number that
// does not fit an int is clamped (a C++ conversion of such a double is undefined).
#pragma once

#include "Snapshot.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillorn::plugin::page {

int integer(const juce::var& payload, const juce::Identifier& name, int fallback);
bool boolean(const juce::var& payload, const juce::Identifier& name, bool fallback);
double number(const juce::var& payload, const juce::Identifier& name, double fallback);
juce::String text(const juce::var& payload, const juce::Identifier& name, const juce::String& fallback = {});

// A number of a variant (a member or an array element) as a double, the way
// juce::var converts; arrays and objects give the fallback.
double toDouble(const juce::var& value, double fallback);

// The JSON form of a value: written on one line by juce::JSON and read back by the
// reader of every outside JSON text (patch::parseJson). A missing (void) value is
// null; a value that reader refuses (nested too deep, a number no double holds)
// has no form.
std::optional<nlohmann::json> jsonForm(const juce::var& value);

// A JSON value as a variant: its compact text read by juce::JSON (object keys
// therefore in ascending order).
juce::var toVar(const nlohmann::json& value);

// A page value for a log line: numbers in their shortest form, text with control
// characters replaced by "?" and cut to kMaxLogChars characters.
inline constexpr int kMaxLogChars = 64;
juce::String forLog(const juce::var& value);

// The "ql_snapshot" payload of a Snapshot: {"view", "particles", "connections",
// "powered", "beams", "playheads", "monitors"}, each array holding count x stride
// numbers in the Snapshot's order. Floats are written in the shortest decimal
// form that reads back as the same 32-bit float. `out` is reused.
void writeSnapshot(const Snapshot& snapshot, std::string& out);

} // namespace quillorn::plugin::page
