// The processor's lifecycle: construction with the start patch, buses, the small
// framework overrides, prepareToPlay and the engine rebuild.
#include "PluginProcessor.h"

#include "BuildKind.h"
#include "EditorResources.h"
#include "MessageThreadScope.h"
#include "PluginEditor.h"
#include "SystemLog.h"

#include "quillorn/patch.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace quillorn::plugin {
namespace {

using json = nlohmann::json;

// Rates above this are not audio rates; such a prepare is refused like a rate of 0
// (the buffers sized from the rate would not fit in memory).
constexpr double kMaxSampleRate = 1536000.0;

// The document an embedded resource holds, or null when there is no such resource
// or it is empty or not a JSON object.
json embeddedPatch(std::string_view name) {
    for (const ResourceEntry& entry : resources::table()) {
        if (entry.name != name || entry.bytes.empty()) continue;
        auto document = json::parse(entry.bytes.begin(), entry.bytes.end(), nullptr, false);
        return document.is_object() ? document : json();
    }
    return {};
}

// The patch a processor starts with. The instrument: the standalone application
// plays the demo patch, every other wrapper an empty one. The effect, under any
// wrapper: one audio-input block, so host audio passes through the world.
json startPatch(juce::AudioProcessor::WrapperType wrapper) {
    if constexpr (kEffectBuild) {
        if (auto start = embeddedPatch("fx.patch.json"); start.is_object()) return start;
        return json{{"format", "quillorn.patch"}, {"version", 2}, {"seed", 1},
                    {"blocks", json::array({{{"id", "in"}, {"type", "source.audio-in"}, {"x", 0}, {"y", 0}}})}};
    } else {
        if (wrapper == juce::AudioProcessor::wrapperType_Standalone)
            if (auto demo = embeddedPatch("04-rotating-sequencer.quillorn"); demo.is_object()) return demo;
        if (auto start = embeddedPatch("plugin-start.patch.json"); start.is_object()) return start;
        return json{{"format", "quillorn.patch"}, {"version", 2}, {"seed", 1}, {"blocks", json::array()}};
    }
}

juce::String channelCounts(const juce::AudioProcessor& processor) {
    return juce::String(processor.getTotalNumInputChannels()) + " in / " +
           juce::String(processor.getTotalNumOutputChannels()) + " out";
}

} // namespace

QuillornProcessor::BusesProperties QuillornProcessor::buses() {
    // The instrument hears its input only when the user turns it on; the effect's
    // input is the audio it processes.
    if constexpr (kEffectBuild)
        return BusesProperties()
            .withInput("Input", juce::AudioChannelSet::stereo(), true)
            .withOutput("Output", juce::AudioChannelSet::stereo(), true);
    else
        return BusesProperties()
            .withInput("Side Chain", juce::AudioChannelSet::stereo(), false)
            .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

QuillornProcessor::QuillornProcessor() : juce::AudioProcessor(buses()) {
    systemLog(juce::String(kBuildWord) + ": processor created (" + getWrapperTypeDescription(wrapperType) + ", " +
              channelCounts(*this) + ")");
    installSampleDefaults();
    // What keeps a sample reader from starting (its program missing, for one) is
    // worth a line; the block says only that the reader failed.
    reader::setProblemLog([](const std::string& problem) { systemLog(juce::String::fromUTF8(problem.c_str())); });
    patchDoc = startPatch(wrapperType);
    for (int n = 1; n <= kFliskCount; ++n) {
        auto parameter = std::make_unique<FliskParameter>(n);
        fliskParams[static_cast<std::size_t>(n - 1)] = parameter.get();
        addParameter(parameter.release());
    }
    startTimerHz(kAudioNoticeHz);
}

QuillornProcessor::~QuillornProcessor() {
    stopTimer();
}

const juce::String QuillornProcessor::getName() const {
    return kEffectBuild ? "Quillorn FX" : "Quillorn";
}

void QuillornProcessor::prepareToPlay(double rate, int samplesPerBlock) {
    const MessageThreadScope messageThread;
    systemLog(juce::String(kBuildWord) + ": prepareToPlay " + juce::String(rate) + " Hz, " +
              juce::String(samplesPerBlock) + " frames, " + channelCounts(*this));

    const bool usable = std::isfinite(rate) && rate > 0.0 && rate <= kMaxSampleRate;
    const int blockFrames = std::max(samplesPerBlock, kMinScratchFrames);
    const int ringFrames = std::max(1, static_cast<int>((usable ? rate : 0.0) * 4.0));
    {
        // The audio cycle reads all of these: a host that prepares again while it
        // still calls back waits for the callback in progress.
        const juce::ScopedLock lock(getCallbackLock());
        sampleRate = usable ? rate : 0.0;
        monoRight.assign(static_cast<std::size_t>(blockFrames), 0.0f);
        samplesPerSnapshot = std::max(1, static_cast<int>(sampleRate / 60.0));
        idleScratch.setSize(2, kIdleFrames);
        recordRing.setSize(2, ringFrames);
        recordFifo.setTotalSize(ringFrames);
        bypassScratch.setSize(2, blockFrames);
    }
    rebuildEngine();
}

void QuillornProcessor::releaseResources() {}

double QuillornProcessor::getTailLengthSeconds() const {
    return 0.0;
}

bool QuillornProcessor::acceptsMidi() const {
    return true;
}

bool QuillornProcessor::producesMidi() const {
    return false;
}

juce::AudioProcessorEditor* QuillornProcessor::createEditor() {
    systemLog(juce::String(kBuildWord) + ": createEditor");
    return new QuillornEditor(*this);
}

bool QuillornProcessor::hasEditor() const {
    return true;
}

int QuillornProcessor::getNumPrograms() {
    return 1;
}

int QuillornProcessor::getCurrentProgram() {
    return 0;
}

void QuillornProcessor::setCurrentProgram(int) {}

const juce::String QuillornProcessor::getProgramName(int) {
    return {};
}

void QuillornProcessor::changeProgramName(int, const juce::String&) {}

bool QuillornProcessor::isBusesLayoutSupported(const BusesLayout& layout) const {
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto output = layout.getMainOutputChannelSet();
    if (output != mono && output != stereo) return false;
    const auto input = layout.getMainInputChannelSet();
    // The effect offers stereo in and stereo out alone. JUCE 7's VST3 wrapper renders
    // silence whenever a host's buffers have other channel counts than the layout it
    // agreed to, and a host may agree to a narrower layout and go on handing it the
    // buses' full width: Ardour narrows a mono track's plug-in to one output this way
    // and still passes two channels each way. A host with a mono track feeds its
    // channel to both inputs and takes the first output instead.
    if constexpr (kEffectBuild) return input == stereo && output == stereo;
    return input.isDisabled() || input == mono || input == stereo;
}

void QuillornProcessor::logDropped(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) systemLog("patch: " + juce::String::fromUTF8(warning.c_str()));
}

void QuillornProcessor::rebuildEngine() {
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (sampleRate <= 0.0) return;

    patch::Loaded loaded;
    std::string error;
    if (!patch::load(patchDoc, loaded, error)) {
        systemLog("patch: not loaded: " + juce::String::fromUTF8(error.c_str()));
        loaded = patch::Loaded{};
    }
    logDropped(loaded.warnings);

    const auto rate = static_cast<int32_t>(std::lround(sampleRate));
    EngineConfig config;
    config.sampleRate = rate;
    config.seed = loaded.seed;
    config.masterCompressor = true;
    config.hostInputMode = true;
    config.isStage = false;
    config.parent = nullptr;
    std::unique_ptr<Engine> fresh = Engine::create(config);

    // Nothing else reaches the new engine yet, so a patch larger than the command
    // queue is fed in turns: the engine applies what is queued and takes the rest.
    patch::pushCommands(*fresh, loaded.commands);
    fresh->applyDueCommands();
    auto stages = patch::attachStagesById(*fresh, loaded, rate);
    // A world the user stopped stays stopped when it is built again (a patch opened,
    // a new sample rate), so the page's play/stop control stays true.
    if (powerMode.load() == 0) {
        Command stop;
        stop.type = Command::Type::WorldPower;
        stop.atSample = -1;
        fresh->apply(stop);
    }

    StageWorlds::InnerKeys innerKeys;
    for (const auto& [stageId, sub] : loaded.stages) {
        if (sub == nullptr || stages.count(stageId) == 0) continue;
        auto& inner = innerKeys[stageId];
        for (const auto& [key, id] : sub->ids) inner[id] = key;
    }
    stageWorlds.seed = loaded.seed;
    blockKeys.clear();
    for (const auto& [key, id] : loaded.ids) blockKeys[id] = key;

    suspendProcessing(true);
    std::swap(engine, fresh);
    stageWorlds.reset(std::move(stages), std::move(innerKeys));
    viewedStage.exchange(0);
    attachedSamples.clear();
    suspendProcessing(false);

    rebuildFlisk();
    attachSamples();
    fresh.reset(); // the previous world; its stage engines went with the reset
}

void QuillornProcessor::reloadEditorPatch() {
    if (auto* editor = dynamic_cast<QuillornEditor*>(getActiveEditor())) editor->reloadPatch();
}

} // namespace quillorn::plugin

// The framework's factory hook, in both wrappers.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new quillorn::plugin::QuillornProcessor();
}
