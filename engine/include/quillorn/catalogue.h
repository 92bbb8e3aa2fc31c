// The block catalogue: what each block type is (id, role, link radius, outline on
// the canvas grid, parameter table with defaults and slider ranges).
//
// The tables are generated at build time from engine/catalogue/blocks.json, which
// also generates the page's copy. Commands carry a block type as its row in kBlocks
// and a parameter as its index in the type's table, so rows and parameters never
// move; new ones are appended. Nothing writes to the catalogue at run time.
#pragma once

#include "quillorn/gen/catalogue_enums.h" // BlockType, BlockKind, Transform, kBlockTypeCount, kMaxParams

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillorn::gen {

// One outline point: an offset in grid units from the block's position.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
};

// One parameter row.
struct ParamInfo {
    std::string_view key;       // name in the block's "params" object of a patch
    double defaultValue = 0.0;  // what a new block starts with (a boolean as 1 or 0)
    uint8_t isNumber = 0;       // 0: the page keeps text, null or an object; the engine starts at 0
    Transform transform = Transform::None;
    double min = 0.0;           // slider range; both 0 when the transform is None
    double max = 0.0;
    double k = 0.0;             // constant of SubtractFrom, Minus and Divide; 0 otherwise
    uint8_t logScale = 0;       // the slider is logarithmic between min and max
};

// One row of kBlocks.
struct BlockInfo {
    BlockType type = BlockType::SourceAudioIn; // equal to the row index
    std::string_view id;                       // "source.tone": the block's "type" in a patch
    std::string_view v1Type;                   // class name in version-1 documents; empty if none
    BlockKind kind = BlockKind::AudioSource;
    float catchment = 0.0f;                    // link radius, grid units
    const Point* outline = nullptr;            // polygon, 3 to 6 points
    uint64_t outlineCount = 0;
    const ParamInfo* params = nullptr;         // null for types without parameters
    uint8_t paramCount = 0;                    // 0 to kMaxParams
    uint8_t draft = 0;
};

} // namespace quillorn::gen

// kOutline<Type>, kParams<Type> and kBlocks.
#include "quillorn/gen/catalogue_tables.h"

namespace quillorn::gen {

static_assert(kBlocks.size() == kBlockTypeCount);

// The type whose id equals `id` exactly (same bytes, case-sensitive), scanning rows
// from 0 upward; nullopt when no type has that id.
constexpr std::optional<BlockType> findType(std::string_view id) {
    for (const BlockInfo& row : kBlocks)
        if (row.id == id) return row.type;
    return std::nullopt;
}

// Index of the first parameter of `type` whose key equals `key` exactly; -1 when the
// type has no such parameter (or `type` names no row).
constexpr int findParam(BlockType type, std::string_view key) {
    const auto row = static_cast<std::size_t>(type);
    if (row >= kBlockTypeCount) return -1;
    const BlockInfo& info = kBlocks[row];
    for (int i = 0; i < info.paramCount; ++i)
        if (info.params[i].key == key) return i;
    return -1;
}

// Maps a normalised position x (clamped to 0..1) linearly onto the parameter's
// slider and through its transform. Linear on log-scale sliders too. Returns false,
// leaving `out` untouched, when the type has no such parameter, the parameter has no
// slider (Transform::None), or x is NaN. Allocates nothing; safe on the audio thread.
bool mapAutomation(BlockType type, uint8_t param, double x, double& out);

} // namespace quillorn::gen
