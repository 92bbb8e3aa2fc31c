// The audio entry point: the sample clock, the 240 Hz tick grid and chunking.
//
// Tick k falls due at sample samplesAtSync + (k - tickAtSync) * sampleRate / 240
// (integer division, so at 44.1 kHz ticks fall at 0, 183, 367, 551, ...). At each
// due tick the queued commands that are due are applied and the tick runs; the
// audio between ticks is rendered in chunks of at most 1024 frames that never
// cross a tick or the end of a routing fade.
#include "quillorn/engine.h"

#include <algorithm>

namespace quillorn {

void Engine::process(const float* inL, const float* inR, float* outL, float* outR, unsigned n) {
    hostInL = inL;
    hostInR = inR;
    int64_t done = 0;
    const auto total = static_cast<int64_t>(n);
    while (done < total) {
        // The tick numbers wrap at 2^32; their difference is taken unsigned.
        const uint32_t sinceSync = tick - tickAtSync;
        const int64_t due = static_cast<int64_t>(uint64_t{sinceSync} * static_cast<uint64_t>(sampleRate) / 240u) +
                            samplesAtSync;
        // The counter never passes a due tick; should a re-anchored clock ever put
        // it behind, the ticks run until they catch up rather than never again.
        if (sampleCounter >= due) {
            applyDueCommands();
            runTick();
            ++tick;
            continue; // several ticks run back to back below 240 Hz
        }
        if (routingChanged) beginRoutingFade();
        int64_t limit = kChunkFrames;
        if (fadeState != 0) limit = std::clamp<int64_t>(fadeLength - fadePos, 1, kChunkFrames);
        const int64_t m = std::min({due - sampleCounter, total - done, limit});
        hostOffset = static_cast<int32_t>(done);
        render(outL + done, outR + done, static_cast<int>(m));
        sampleCounter += m;
        done += m;
    }
}

} // namespace quillorn
