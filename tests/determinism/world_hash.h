// Hashing a whole block world: clock, blocks with their power and logic state,
// links, chains, particles, beams and the event log.
#pragma once

#include "determinism/harness.h"

#include "quillorn/engine.h"

namespace quillorn::determinism {

void hashWorld(Hasher& h, const Engine& e);
// Only the events logged since the last clear.
void hashEvents(Hasher& h, const Engine& e);

} // namespace quillorn::determinism
