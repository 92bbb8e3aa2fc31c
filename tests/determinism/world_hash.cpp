/*
 * Feeds an engine's state into a Hasher in a fixed order: the clock and transport, then each
 * active block with its slot, then the linked pairs, chains, particles and beams, and finally the
 * event log. The hash depends on the order of the add calls, so reordering, adding or removing a
 * field changes every recorded hash. Arrays are hashed only up to their live counts, so unused
 * tails do not matter.
 */
#include "determinism/world_hash.h"

namespace quillorn::determinism {

namespace {

void hashBlock(Hasher& h, const Block& b) {
    h.add(b.id);
    h.add(static_cast<uint32_t>(b.type));
    h.add(b.x);
    h.add(b.y);
    h.add(b.serial);
    for (double p : b.params) h.add(p);
    for (int32_t v : {b.staticPower, b.hitCount, b.pulseCount, b.beamPower, b.notePower, b.pressHold, b.keyPower,
                      b.heldKeyCount, b.emitTicks, b.counterStep, b.voiceCount, b.monoVoice, b.heldNoteCount,
                      b.arrNoteCount, b.arpStep, b.arpTicks, static_cast<int32_t>(b.dspSlot)})
        h.add(v);
    // Only the first hitCount and pulseCount entries are hashed, so stale values beyond those
    // counts do not change the hash.
    for (int i = 0; i < b.hitCount; ++i) h.add(b.hitUntil[i]);
    for (int i = 0; i < b.pulseCount; ++i) h.add(b.pulseAt[i]);
    for (uint32_t v : {uint32_t{b.noteFire}, uint32_t{b.sounding}, b.gapUntil, uint32_t{b.beamCut}, uint32_t{b.struck},
                       uint32_t{b.litValid}, b.holdUntil, uint32_t{b.listenOpen}, uint32_t{b.logicState},
                       uint32_t{b.laserArmed}, uint32_t{b.arranged}, uint32_t{b.arrangeActive}})
        h.add(v);
    h.add(b.lastSlot);
    h.add(b.baseAngle);
    h.add(b.armedBeat);
    h.add(b.level);
    h.add(b.beamLength);
    h.add(b.rng.state);
    for (float r : b.readout) h.add(r);
    // Only this subset of Voice fields is hashed, startTick among them. The tick workloads hash
    // the other voice fields separately.
    for (const Voice& v : b.voices) {
        h.add(static_cast<uint32_t>(v.on));
        h.add(v.input);
        h.add(v.note);
        h.add(v.channel);
        h.add(static_cast<uint32_t>(v.envelopeStage));
        h.add(v.pitch);
        h.add(v.offset);
        h.add(v.bend);
        h.add(v.gain);
        h.add(v.glideLeft);
        h.add(v.startTick);
    }
}

} // namespace

// The two counts come first, then each logged event up to eventCount. Events counted in
// droppedEvents affect the hash only through that count.
void hashEvents(Hasher& h, const Engine& e) {
    h.add(e.eventCount);
    h.add(e.droppedEvents);
    for (int i = 0; i < e.eventCount; ++i) {
        const Event& ev = e.events[i];
        h.add(ev.sample);
        h.add(ev.tick);
        h.add(static_cast<uint32_t>(ev.type));
        h.add(ev.block);
        h.add(ev.other);
    }
}

void hashWorld(Hasher& h, const Engine& e) {
    h.add(e.sampleCounter);
    h.add(e.tick);
    h.add(e.bpm);
    h.add(e.beat);
    h.add(static_cast<uint32_t>(e.running));
    h.add(e.rng.state);
    h.add(e.masterGain);
    // The ring indices are atomics and are read here with load.
    h.add(e.readIndex.load());
    h.add(e.writeIndex.load());
    h.add(e.activeCount);
    for (int i = 0; i < e.activeCount; ++i) {
        const int slot = e.active[i];
        h.add(slot);
        hashBlock(h, e.blocks[slot]);
    }
    // The a < b test hashes each linked pair once, in the order of the active list, by the link's
    // age.
    for (int i = 0; i < e.activeCount; ++i)
        for (int j = 0; j < e.activeCount; ++j) {
            const int a = e.active[i], b = e.active[j];
            if (a < b && e.graph.linked(a, b)) h.add(e.graph.ageOf(a, b));
        }
    h.add(e.chains.chainCount);
    // Each chain is hashed as its run of order entries, starting at chainStart[c] and running for
    // chainLength[c] entries.
    for (int c = 0; c < e.chains.chainCount; ++c)
        for (int k = 0; k < e.chains.chainLength[c]; ++k)
            h.add(static_cast<uint32_t>(e.chains.order[e.chains.chainStart[c] + k]));
    h.add(e.particleCount);
    for (int i = 0; i < e.particleCount; ++i) {
        const Engine::Particle& p = e.particles[i];
        h.add(p.x);
        h.add(p.y);
        h.add(p.vx);
        h.add(p.vy);
        h.add(p.life);
        h.add(p.value);
        h.add(static_cast<uint32_t>(p.fresh));
    }
    h.add(e.beamCount);
    for (int i = 0; i < e.beamCount; ++i) {
        const Engine::BeamSegment& s = e.beams[i];
        h.add(s.laser);
        for (double v : {s.x1, s.y1, s.x2, s.y2}) h.add(v);
    }
    // The event log comes last, so the same events are also part of the world hash.
    hashEvents(h, e);
}

} // namespace quillorn::determinism
