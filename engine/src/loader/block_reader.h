// Reading one block object and one number, shared by the patch loader and the
// timed script loader.
#pragma once

#include "quillorn/patch.h"

namespace quillorn::patch {

// One block object (as in a patch's "blocks") into an AddBlock and its SetParam
// commands, all due at `atSample`; the block key enters out.ids, a "target" text
// out.pendingTargets and unknown parameters out.warnings. False with a message
// when the block is not an object with string "id" and "type", names no catalogue
// type, reuses a key, or has an "x" or "y" that is not a number.
bool addBlock(const nlohmann::json& block, Loaded& out, int64_t atSample, std::string& error);

// A number gives its value, a boolean 1.0 or 0.0; anything else gives false and
// leaves `out` alone.
bool toNumber(const nlohmann::json& value, double& out);

// The catalogue type named by an AddBlock of `id` in out.commands; false when
// there is none.
bool typeOf(const Loaded& loaded, uint32_t id, gen::BlockType& type);

} // namespace quillorn::patch
