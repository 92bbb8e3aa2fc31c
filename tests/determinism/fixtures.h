// Fixture files of the tests (patches, scripts, scenarios), built into the
// determinism harness so that every build loads the same bytes.
#pragma once

#include <string_view>
#include <vector>

namespace quillorn::determinism {

struct Fixture {
    std::string_view name; // path under tests/, such as "loader/patches/good/empty.json"
    std::string_view text;
};

// Every embedded fixture, sorted by name.
const std::vector<Fixture>& fixtures();

} // namespace quillorn::determinism
