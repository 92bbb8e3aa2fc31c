// The audio cycle: the framework's audio callback renders the main engine into the
// host's buffer, in segments up to each MIDI event, following the host's tempo and
// transport; the idle rendering that keeps the world moving while the host does
// not call back; and the snapshots of the shown world for the page.
//
// Audio thread, under the framework's callback lock (idleTick: the message thread,
// taking the same lock). Nothing here takes a lock of its own or allocates:
// commands are records on the stack applied at once, the output goes into the host
// buffer or preallocated scratch, a snapshot is a fixed record filled in place.
#include "PluginProcessor.h"
#include "BuildKind.h"
#include "quillorn/finite_output.h"

#include <algorithm>
#include <cmath>

namespace quillorn::plugin {
namespace {

using gen::BlockType;

Command worldCommand(Command::Type type, double x, double y, double value) {
    Command command;
    command.type = type;
    command.id = 0;
    command.blockType = BlockType{};
    command.x = x;
    command.y = y;
    command.value = value;
    command.atSample = -1;
    return command;
}

// A host note copied to every computer-keyboard block, always on channel 0.
Command keyboardNote(Command::Type type, int note, double velocity) {
    Command command;
    command.type = type;
    command.id = 0;
    command.blockType = BlockType::InputComputerKeyboard;
    command.param = static_cast<uint8_t>(note);
    command.value = velocity;
    command.atSample = -1;
    return command;
}

// The parsers' commands, each applied at once to the main engine.
class ApplyNow final : public CommandSink {
public:
    explicit ApplyNow(QuillornProcessor& processor) : processor_(processor) {}
    void send(const Command& command) override { processor_.applyNow(command); }

private:
    QuillornProcessor& processor_;
};

} // namespace

void QuillornProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const juce::ScopedNoDenormals noDenormals;
    lastAudioMs.exchange(nowMs());
    const int n = buffer.getNumSamples();
    if (engine == nullptr) {
        if (!buffer.hasBeenCleared()) buffer.clear();
        return;
    }

    applyAutomation();
    followHost(n);
    midiRouter.sync(*engine);

    ApplyNow sink(*this);
    int rendered = 0;
    for (const auto event : midi) {
        const int position = std::clamp(event.samplePosition, 0, n);
        if (position > rendered) {
            render(buffer, rendered, position);
            rendered = position;
        }
        if (event.numBytes < 2) continue;
        const int status = event.data[0];
        if (status < 0x80 || status > 0xEF) continue; // channel messages only
        const int kind = status & 0xF0;
        if (kind == 0xB0 && event.numBytes >= 3)
            controllerChange(event.data[1] & 0x7F, static_cast<float>(event.data[2] & 0x7F) / 127.0f);
        midiRouter.handle(event.data, event.numBytes, sink);

        // Every note also plays the computer-keyboard blocks, whatever the router holds.
        const int note = event.data[1] & 0x7F;
        const int velocity = event.numBytes >= 3 ? event.data[2] & 0x7F : 0;
        if (kind == 0x90 && velocity > 0)
            applyNow(keyboardNote(Command::Type::NoteOn, note, static_cast<double>(velocity) / 127.0));
        else if (kind == 0x80 || kind == 0x90)
            applyNow(keyboardNote(Command::Type::NoteOff, note, 0.0));
    }
    render(buffer, rendered, n);
    engine->clearEvents();

    samplesSinceSnapshot += n;
    if (samplesSinceSnapshot >= samplesPerSnapshot) {
        samplesSinceSnapshot %= samplesPerSnapshot;
        publishSnapshot();
    }
}

void QuillornProcessor::followHost(int frames) {
    juce::AudioPlayHead* head = getPlayHead();
    const auto position = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    if (position.hasValue()) {
        // A tempo or beat the host reports as not a number, or a tempo of 0 or
        // less, counts as not reported.
        double bpm = hostBpm > 0.0 ? hostBpm : 120.0;
        if (const auto given = position->getBpm(); given.hasValue() && std::isfinite(*given) && *given > 0.0)
            bpm = *given;
        const auto ppq = position->getPpqPosition();
        if (position->getIsPlaying() && ppq.hasValue() && std::isfinite(*ppq)) {
            // The world's clock is re-anchored to the host's beat only where the
            // transport starts or jumps, or in a world that has not followed it yet:
            // a re-anchoring restarts all timing state and drops every particle.
            // Between those, the tempo alone keeps the world's beat in step.
            const double beatsPerTick = bpm / 60.0 / Engine::kTicksPerSecond;
            const bool jumped = !hostPlaying || engine->sampleCounter != tempoClock ||
                                std::abs(*ppq - expectedPpq) > beatsPerTick;
            if (jumped)
                applyNow(worldCommand(Command::Type::Tempo, std::max(*ppq, 0.0), 1.0, bpm));
            else
                applyNow(worldCommand(Command::Type::Tempo, -1.0, 0.0, bpm));
            hostBpm = bpm;
            hostPlaying = true;
            expectedPpq = *ppq + static_cast<double>(frames) / sampleRate * bpm / 60.0;
            tempoClock = engine->sampleCounter + frames;
        } else {
            if (bpm != hostBpm) applyNow(worldCommand(Command::Type::Tempo, -1.0, 0.0, bpm));
            hostBpm = bpm;
            hostPlaying = false;
        }
    }
    playingForPage.store(hostPlaying);

    if (powerMode.load() == 2) {
        const bool resync = powerResync.exchange(false);
        const int playing = hostPlaying ? 1 : 0;
        if (resync || lastPowerSent != playing) {
            applyNow(worldCommand(Command::Type::WorldPower, 0.0, 0.0, hostPlaying ? 1.0 : 0.0));
            lastPowerSent = playing;
        }
    } else {
        lastPowerSent = -1; // the next switch to following the transport always sends
    }
}

void QuillornProcessor::render(juce::AudioBuffer<float>& buffer, int first, int end) {
    const int channels = buffer.getNumChannels();
    const int chunk = static_cast<int>(monoRight.size());
    if (channels == 0 || chunk == 0 || engine == nullptr) return;
    const bool hasInput = getTotalNumInputChannels() > 0;
    const bool oneInput = getTotalNumInputChannels() == 1;

    for (int a = first; a < end;) {
        const int k = std::min(end - a, chunk);
        float* left = buffer.getWritePointer(0, a);
        float* right = channels >= 2 ? buffer.getWritePointer(1, a) : monoRight.data();
        // The engine reads the host input from the memory it then overwrites with
        // its output; it takes each chunk's input before writing that chunk.
        const float* inLeft = hasInput ? left : nullptr;
        const float* inRight = hasInput ? (channels < 2 || oneInput ? left : right) : nullptr;
        engine->process(inLeft, inRight, left, right, static_cast<unsigned>(k));
        // Whatever a patch holds, the host and a recording get numbers.
        silenceNonFinite(left, static_cast<std::size_t>(k));
        silenceNonFinite(right, static_cast<std::size_t>(k));
        if (recording.load(std::memory_order_acquire)) captureRecording(left, right, k);
        a += k;
    }
}

void QuillornProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const int channels = std::min(bypassScratch.getNumChannels(), buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    if (n > bypassScratch.getNumSamples()) {
        if (!buffer.hasBeenCleared()) buffer.clear();
        return;
    }
    // The dry input, which the effect build puts back in place of the output.
    for (int c = 0; c < channels; ++c) {
        if (buffer.hasBeenCleared())
            bypassScratch.clear(c, 0, n);
        else
            bypassScratch.copyFrom(c, 0, buffer, c, 0, n);
    }
    // The world keeps running, and MIDI, tempo and power are followed while bypassed.
    processBlock(buffer, midi);
    // The instrument is silent while bypassed; the effect passes its dry input.
    if (!buffer.hasBeenCleared()) buffer.clear();
    if constexpr (kEffectBuild)
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, bypassScratch, c, 0, n);
}

void QuillornProcessor::applyNow(const Command& command) {
    engine->applyDueCommands();
    engine->apply(command);
}

void QuillornProcessor::idleTick() {
    const double now = nowMs();
    const double last = lastAudioMs.load();
    if (engine == nullptr || sampleRate <= 0.0 || (last > 0.0 && now - last < kIdleAfterMs)) {
        lastIdleMs = now;
        return;
    }
    const double dt = lastIdleMs > 0.0 ? std::clamp(now - lastIdleMs, 0.0, kMaxIdleStepMs) : kFirstIdleStepMs;
    int frames = static_cast<int>(sampleRate * dt / 1000.0);
    lastIdleMs = now;

    const juce::ScopedLock lock(getCallbackLock());
    // Suspended for a structural change: the world is not to be rendered now.
    if (isSuspended()) return;
    // The world renders with denormals flushed here as in the audio callback.
    const juce::ScopedNoDenormals noDenormals;
    float* left = idleScratch.getWritePointer(0);
    float* right = idleScratch.getWritePointer(1);
    while (frames > 0) {
        const int k = std::min(frames, idleScratch.getNumSamples());
        engine->process(left, right, static_cast<unsigned>(k));
        frames -= k;
    }
    engine->clearEvents();
    publishSnapshot();
}

void QuillornProcessor::publishSnapshot() {
    fillSnapshot(snapshots[static_cast<std::size_t>(snapWrite)]);
    handOverSnapshot();
}

void QuillornProcessor::fillSnapshot(Snapshot& s) {
    s.seq = ++snapshotSeq;
    s.stage = 0;
    const Engine* world = engine.get();
    if (const uint32_t viewed = viewedStage.load(); viewed != 0) {
        if (const Engine* inner = engine->stage(viewed); inner != nullptr) {
            s.stage = viewed;
            world = inner;
        }
    }

    s.particleCount = std::clamp(world->particleCount, 0, Snapshot::kMaxParticles);
    for (int i = 0; i < s.particleCount; ++i) {
        const Engine::Particle& p = world->particles[static_cast<std::size_t>(i)];
        s.particles[static_cast<std::size_t>(i)] = {static_cast<float>(p.x), static_cast<float>(p.y), p.value};
    }

    s.poweredCount = 0;
    s.toggleCount = 0;
    for (const Block& block : world->blocks) {
        if (!block.inUse) continue;
        if (Engine::isPowered(block) && s.poweredCount < Snapshot::kMaxPowered)
            s.powered[static_cast<std::size_t>(s.poweredCount++)] = block.id;
        if (block.type == gen::BlockType::PowerToggle && s.toggleCount < Snapshot::kMaxToggles) {
            s.toggleIds[static_cast<std::size_t>(s.toggleCount)] = block.id;
            s.toggleOn[static_cast<std::size_t>(s.toggleCount)] = block.params[0] != 0.0 ? 1 : 0;
            ++s.toggleCount;
        }
    }

    s.beamCount = std::clamp(world->beamCount, 0, Snapshot::kMaxBeams);
    for (int i = 0; i < s.beamCount; ++i) {
        const Engine::BeamSegment& b = world->beams[static_cast<std::size_t>(i)];
        s.beams[static_cast<std::size_t>(i)] = {static_cast<float>(b.x1), static_cast<float>(b.y1),
                                                static_cast<float>(b.x2), static_cast<float>(b.y2)};
    }

    std::array<Engine::Playhead, Snapshot::kMaxPlayheads> playheads{};
    s.playheadCount = std::clamp(world->playheads(playheads.data(), Snapshot::kMaxPlayheads), 0, Snapshot::kMaxPlayheads);
    for (int i = 0; i < s.playheadCount; ++i) {
        const Engine::Playhead& p = playheads[static_cast<std::size_t>(i)];
        s.playheads[static_cast<std::size_t>(i)] = {static_cast<float>(p.id), p.position};
    }

    std::array<Engine::Monitor, Snapshot::kMaxMonitors> monitors{};
    s.monitorCount = std::clamp(world->monitors(monitors.data(), Snapshot::kMaxMonitors), 0, Snapshot::kMaxMonitors);
    for (int i = 0; i < s.monitorCount; ++i) {
        const Engine::Monitor& m = monitors[static_cast<std::size_t>(i)];
        s.monitors[static_cast<std::size_t>(i)] = {static_cast<float>(m.id), m.values};
    }

    // The engine writes the pairs straight into the record, two ids per pair.
    static_assert(sizeof(Snapshot::Connection) == 2 * sizeof(uint32_t));
    s.connectionCount = std::clamp(
        world->connections(reinterpret_cast<uint32_t*>(s.connections.data()), Snapshot::kMaxConnections), 0,
        Snapshot::kMaxConnections);
}

void QuillornProcessor::handOverSnapshot() {
    // The record's stores happen before this exchange; the reader's exchange comes
    // after it, so a taken record is always whole. The writer gets the spare back.
    snapWrite = snapMiddle.exchange(snapWrite | kFreshSnapshot) & 3;
}

const Snapshot* QuillornProcessor::takeSnapshot() {
    if ((snapMiddle.load() & kFreshSnapshot) == 0) return nullptr;
    snapRead = snapMiddle.exchange(snapRead) & 3;
    return &snapshots[static_cast<std::size_t>(snapRead)];
}

} // namespace quillorn::plugin
