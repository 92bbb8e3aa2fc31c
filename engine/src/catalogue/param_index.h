// Parameter indices by key, resolved while compiling, so engine code names the
// parameters it reads and a key missing from the catalogue fails the build.
//
//     constexpr int kRoomSize = paramIndex(gen::BlockType::FxReverb, "roomSize");
#pragma once

#include "quillorn/catalogue.h"

#include <string_view>

namespace quillorn {

namespace detail {
// Never defined and not constexpr: reaching it stops compilation.
void noSuchParameter();
} // namespace detail

consteval int paramIndex(gen::BlockType type, std::string_view key) {
    const int i = gen::findParam(type, key);
    if (i < 0) detail::noSuchParameter();
    return i;
}

} // namespace quillorn
