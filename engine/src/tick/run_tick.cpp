// The control tick: 240 times per second of engine time, right after the due
// commands, everything that moves in a world moves here, as one fixed sequence of
// stages. Each stage that goes over the blocks goes through the active-slot list
// in its order.
#include "quillorn/engine.h"

namespace quillorn {

void Engine::runTick() {
    const double tickBpm = bpm; // a tempo change inside the tick counts from the next
    runModulators();
    releaseUnheldKeys();
    expireHits();
    fireDelayedPulses();
    runEmitters();
    if (running) turnPrisms();
    runSoundLasers();
    runLasers();
    moveParticles(); // then the struck emitters fire, then the prism splits spawn
    endCuts();
    updateGates();
    stepArps();
    beat += tickBpm / 60.0 / 240.0;
}

} // namespace quillorn
