// The read-only tables an engine runs on: the band-limited wavetable bank, the
// morphing table bank and the default room impulse. Each is a fixed function of
// the sample rate (the morphing bank's contents not even of that), so each is built
// once per process and rate and shared by every engine that asks, through shared
// ownership: an engine keeps what it was given even after the cache lets go.
#pragma once

#include "quillorn/dsp.h"

#include <cstdint>
#include <memory>

namespace quillorn {

struct SharedTables {
    std::shared_ptr<const dsp::TableBank> tables;
    std::shared_ptr<const dsp::WavetableBank> wavetables;
    std::shared_ptr<const dsp::ConvolutionKernel> defaultKernel;
};

// Frames of the default impulse at a rate: 2.5 s.
int32_t defaultImpulseFrames(int32_t sampleRate);

// The tables for a rate. The first request for a rate builds them (tens of
// milliseconds: call it from the message thread, never the audio thread); later
// requests return the same tables. Thread-safe.
SharedTables sharedTablesFor(int32_t sampleRate);

// Forgets every cached table, so the next request builds afresh (for measuring
// first constructions). Engines keep the tables they hold.
void dropSharedTables();

} // namespace quillorn
