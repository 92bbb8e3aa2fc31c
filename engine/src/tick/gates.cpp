// Audio sources open and close by their power; a strike re-triggers a sounding one.
#include "quillorn/engine.h"

#include "tick/params.h"
#include "tick/tick_rules.h"

namespace quillorn {

using namespace tick;

// Compares each active audio source's power with its 0/1 sounding flag and acts only when they
// differ, so a source that stays powered across ticks is left alone unless it is struck.
void Engine::updateGates() {
    for (int i = 0; i < activeCount; ++i) {
        const int slot = active[i];
        Block& b = blocks[slot];
        if (kindOf(b) != BlockKind::AudioSource) continue;
        const bool powered = sourcePowered(b);
        // The strike flag is cleared in every case, so a strike on an unpowered or silent source
        // is dropped, not kept for a later tick.
        if (b.struck) {
            b.struck = 0;
            if (powered && b.sounding) {
                restrike(slot);
                continue;
            }
        }
        if (b.sounding == (powered ? 1 : 0)) continue;
        b.sounding = powered ? 1 : 0;
        if (b.type == BlockType::SourceStage) {
            log(powered ? Event::Type::GateOn : Event::Type::GateOff, b.id, 0);
            // The inner engine runs its due commands before this power command is applied
            // directly; x asks it to keep particles only while this engine is running.
            if (Engine* inner = stage(b.id)) {
                Command power;
                power.type = Command::Type::WorldPower;
                power.value = powered ? 1.0 : 0.0;
                power.x = b.params[params::kStageKeepParticles] != 0.0 && running ? 1.0 : 0.0;
                power.atSample = -1;
                inner->applyDueCommands();
                inner->apply(power);
            }
        } else if (b.arranged) {
            arrange(slot, powered, false);
        } else if (powered) {
            // The power voice: mono, no glide, channel 0, no offset; the chain's
            // envelope unless linked power holds it.
            voiceOn(slot, 0, -1, false, 0.0, b.staticPower == 0, 0, 0.0);
        } else {
            voiceOff(slot, 0, -1, 0);
        }
    }
}

// Re-triggers without opening a new gate: arranged blocks release every voice that is on and are
// arranged again; other blocks restart only the mono power voice's envelope from stage 1.
void Engine::restrike(int slot) {
    Block& b = blocks[slot];
    if (b.type == BlockType::SourceStage) return;
    if (b.arranged) {
        for (int v = 0; v < kVoicesPerBlock; ++v)
            if (b.voices[v].on) releaseVoice(slot, v);
        arrange(slot, true, false);
        return;
    }
    // A monoVoice outside the voice range, such as -1, means there is no voice to re-strike.
    if (b.monoVoice < 0 || b.monoVoice >= kVoicesPerBlock) return;
    Voice& voice = b.voices[b.monoVoice];
    if (!voice.on || voice.input != 0) return; // only the power voice is re-struck
    b.useEnvelope = 1;
    const Adsr env = envelopeFor(slot);
    voice.envelope = {env.attack, env.decay, env.sustain, env.release};
    voice.envelopeRate = sampleRate;
    voice.envelopeStage = 1;
    voice.startTick = tick;
    if (b.type == BlockType::SourceRecorder || b.type == BlockType::SourceSample || b.type == BlockType::SourceSampleGen) {
        // The start parameter is scaled by the sample's own rate, so 0.5 at 48000 gives position
        // 24000; a sample with no frames stays silent.
        voice.samplePosition = b.params[params::kSampleStart] * b.sample.sampleRate;
        voice.samplePlaying = b.sample.frames > 0 ? 1 : 0;
    }
    log(Event::Type::GateOn, b.id, 0);
}

} // namespace quillorn
