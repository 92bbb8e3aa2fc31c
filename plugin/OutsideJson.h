// Reading numbers from JSON that came from outside (the page's events, saved state
// from a host, patch documents). The JSON library's typed access throws on a value
// of another type, and a C++ conversion of a double that does not fit its target
// (1e300 or -1.5 into an unsigned id) is undefined; these readers do neither.
//
// A number is usable for a target type when it is a JSON number, finite, and,
// taken toward zero for an integer type, inside that type's range. Everything
// else (a missing member, text, null, a huge or negative value for an unsigned
// id) is reported, so the caller can use a default or skip the element.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quillorn::plugin::outside {

using json = nlohmann::json;

// The member `key` when `object` is an object that holds it, else null.
inline const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A floating-point target: any finite JSON number.
template <std::floating_point T>
std::optional<T> numberAs(const json& value) {
    if (!value.is_number()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    if (std::abs(d) > static_cast<double>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(d);
}

// An integer target: the number taken toward zero, when it fits.
template <std::integral T>
std::optional<T> numberAs(const json& value) {
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(Limits::max())) return std::nullopt;
        return static_cast<T>(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (i < static_cast<int64_t>(Limits::min()) || i > static_cast<int64_t>(Limits::max())) return std::nullopt;
        } else {
            if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(Limits::max())) return std::nullopt;
        }
        return static_cast<T>(i);
    }
    if (!value.is_number_float()) return std::nullopt;
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    const double whole = std::trunc(d);
    // Limits::min() is 0 or a power of two, and max() + 1 is a power of two: both
    // are exact doubles, so the comparisons below are exact for every type.
    const double low = static_cast<double>(Limits::min());
    const double highExclusive = std::ldexp(1.0, Limits::digits);
    if (whole < low || whole >= highExclusive) return std::nullopt;
    return static_cast<T>(whole);
}

// A member as a number of type T: its value, or `fallback` when it is missing or
// not usable.
template <typename T>
T numberOr(const json& object, std::string_view key, T fallback) {
    const json* value = member(object, key);
    if (value == nullptr) return fallback;
    return numberAs<T>(*value).value_or(fallback);
}

// A member as a number of type T for a reader that must tell "absent" from
// "wrong": false when the member is present but not usable (`out` untouched);
// true otherwise, with `out` set when the member is present.
template <typename T>
bool readNumber(const json& object, std::string_view key, T& out) {
    const json* value = member(object, key);
    if (value == nullptr) return true;
    const auto number = numberAs<T>(*value);
    if (!number) return false;
    out = *number;
    return true;
}

// A member as text, or `fallback` when it is missing or not text.
inline std::string textOr(const json& object, std::string_view key, std::string fallback = {}) {
    const json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return fallback;
    return value->get<std::string>();
}

// A member as text for a reader that must tell "absent" from "wrong" (see
// readNumber).
inline bool readText(const json& object, std::string_view key, std::string& out) {
    const json* value = member(object, key);
    if (value == nullptr) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

// Whether a member is text equal to `text`.
inline bool textIs(const json& object, std::string_view key, std::string_view text) {
    const json* value = member(object, key);
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

} // namespace quillorn::plugin::outside
