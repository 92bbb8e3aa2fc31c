// QuillornProcessor: the audio plug-in object of both deliverables.
//
// The framework (JUCE's standalone wrapper in Quillorn, its VST3 wrapper in
// Quillorn FX) gets it from createPluginFilter, prepares it, calls its audio
// callback and asks it for its editor and its state. It owns the patch document,
// the main engine and its stage engines, the eight Flisk parameters, the sample
// state, the recording buffers and the snapshot records.
//
// No engine exists before the first prepareToPlay with a rate above 0; until then
// page commands and restored state only change the patch document. Every
// prepareToPlay, restored state and applied patch rebuilds the engine from the
// document (rebuildEngine), so the world starts again.
//
// Threads. The members below are public and named as the rest of the program (the
// editor, tests) refers to them; each says who touches it:
//   - message thread: the patch document (changed only while holding patchDocLock,
//     since a host may save the state from another thread), the key maps, the
//     stage worlds, the sample maps, everything in "Page commands" below;
//   - audio thread: processBlock and what it reaches (engine rendering, the Flisk
//     slots' last values, immediate commands), under the framework's callback lock;
//   - both: the atomics. Structural changes (engine swaps, slot copies, stage
//     binding) are made on the message thread inside suspendProcessing, which takes
//     the callback lock.
// The audio thread takes no lock of its own and allocates nothing; what must reach
// the host or the message thread from it (host parameter notifications, a learned
// MIDI controller) is left in atomics that the processor's timer collects on the
// message thread.
//
// The sources are split by concern: PluginProcessor.cpp (lifecycle, buses, engine
// rebuild), ProcessorAudio.cpp (the audio cycle), ProcessorCommands.cpp (page
// commands and block keys), ProcessorState.cpp (saved state and macros),
// ProcessorFlisk.cpp (host parameters, automation, MIDI learn), ProcessorSamples.cpp
// (the sample road).
#pragma once

#include "FliskParameter.h"
#include "MidiRouter.h"
#include "Samples.h"
#include "Snapshot.h"
#include "StageWorlds.h"

#include "quillorn/engine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillorn::plugin {

class QuillornProcessor : public juce::AudioProcessor, private juce::Timer {
public:
    static constexpr int kFliskCount = 8;
    // Frames of the idle rendering's scratch, and the least length of the
    // per-block scratch buffers.
    static constexpr int kIdleFrames = 2048;
    static constexpr int kMinScratchFrames = 4096;
    // How often the message thread collects what the audio thread left for it.
    static constexpr int kAudioNoticeHz = 30;

    // One Flisk parameter's assignment. A cleared slot is {false, 0, 0, 0, -1, -1}.
    struct FliskSlot {
        bool active = false;
        uint32_t blockId = 0;           // main-world engine id
        gen::BlockType blockType{};     // its type
        uint8_t param = 0;              // index in the type's parameter table
        float last = -1.0f;             // host value last applied; -1: none
        int32_t cc = -1;                // learned MIDI controller; -1: none
    };

    // A parameter change made natively that the page must hear about.
    struct ParamUpdate {
        uint32_t blockId = 0; // engine id
        std::string param;    // catalogue key
        double value = 0.0;
    };

    // Where a loaded sample is attached. The attachment keeps the sample alive: the
    // engine reads its data until a newer attachment or the engine's end, whichever
    // comes first.
    struct Attachment {
        const Engine* engine = nullptr;
        uint32_t blockId = 0;
        std::shared_ptr<const LoadedSample> sample;
    };

    // A recording or generated sample that could not be written (a full disk): kept
    // here, whole, until a later attempt writes it.
    struct UnsavedTake {
        juce::String folder;                       // "Recordings" or "SampleGen"
        juce::String baseName;                     // of the file name
        std::vector<std::vector<float>> channels;  // of equal length
        double rate = 0.0;
        juce::String failure;                      // why the last attempt failed
    };

    // The 20 Hz timer that drains the recording ring on the message thread.
    struct Drain : juce::Timer {
        std::function<void()> callback;
        void timerCallback() override {
            if (callback) callback();
        }
    };

    // Where a block key lives: its engine (main or stage; null when the key does not
    // resolve), its id there, and its stage block's id (0 for the main world).
    struct Where {
        Engine* engine = nullptr;
        uint32_t id = 0;
        uint32_t stage = 0;
    };

    QuillornProcessor();
    ~QuillornProcessor() override;

    // The buses given to the framework: input "Side Chain" (stereo, off by default),
    // output "Output" (stereo, on).
    static BusesProperties buses();

    // ---- Framework overrides, in the framework's order (PluginProcessor.cpp) -----
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& name) override;
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int size) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    // ---- Lifecycle (PluginProcessor.cpp) -------------------------------------------

    // Rebuilds the running world from the patch document. Never on the audio thread.
    void rebuildEngine();
    // The main engine, or null before the first prepareToPlay (read access for the
    // editor and tests).
    const Engine* mainEngine() const { return engine.get(); }

    // ---- Audio cycle (ProcessorAudio.cpp) ------------------------------------------

    // Idle rendering: no audio callback for this long (or none ever) ...
    static constexpr double kIdleAfterMs = 250.0;
    // ... and each frame tick renders the time since the previous one, at most this
    // much, or this much the first time.
    static constexpr double kMaxIdleStepMs = 100.0;
    static constexpr double kFirstIdleStepMs = 33.333333333333336;
    // The bit of snapMiddle that marks the spare snapshot as published and not taken.
    static constexpr int kFreshSnapshot = 4;

    // Renders frames [first, end) of the host buffer through the main engine.
    void render(juce::AudioBuffer<float>& buffer, int first, int end);
    // Applies a command of the audio cycle at once: the main engine's due queued
    // commands first, then this one. The engine's consumer only.
    void applyNow(const Command& command);
    // Audio thread, once per block of `frames`: the host's tempo and transport, and
    // world power following the transport.
    void followHost(int frames);
    // Message thread, from the editor's frame tick: while the host does not call the
    // audio callback, renders the time since the previous tick (output discarded)
    // under the callback lock and publishes a snapshot, so the page keeps moving.
    void idleTick();

    // Snapshots. The writer (the audio cycle, or idleTick under the callback lock)
    // fills the record at snapWrite and hands it over; the reader (the editor's frame
    // tick) takes the newest. publishSnapshot = fillSnapshot + handOverSnapshot.
    void publishSnapshot();
    void fillSnapshot(Snapshot& snapshot);
    void handOverSnapshot();
    // The reader's side: the newest published snapshot, or null when none was
    // published since the last take. The record stays the reader's, unchanged,
    // until its next take.
    const Snapshot* takeSnapshot();

    // ---- Page commands and block keys (ProcessorCommands.cpp) ----------------------

    // The page's command objects (the "commands" array of "ql_commands").
    void applyUiCommands(const nlohmann::json& commands);
    // Note-offs for every computer-keyboard note the page holds.
    void releasePageKeys();
    void setPowerMode(int mode);
    void setStageView(uint32_t stage);
    void setView(const nlohmann::json& view);
    void setLabels(const nlohmann::json& labels);
    // The page's link order of the main world ("ql_connectionOrder"): an array
    // replaces the document's "connectionOrder"; anything else changes nothing.
    void setConnectionOrder(const nlohmann::json& order);
    // Opens (replace) or places a patch from the page.
    void applyPatch(const nlohmann::json& patch, bool replace);
    // The patch document as compact JSON text.
    std::string patchJson();
    // Block keys: "<id>" in the main world, "<stage key>/<inner id>" inside a stage.
    std::string keyOf(uint32_t stage, uint32_t id) const;
    Where locate(const std::string& key) const;
    // The block object of a key inside the patch document, or null. Changes through
    // it must be made inside editPatch.
    nlohmann::json* blockJson(const std::string& key);
    // {stage key: {inner key: inner engine id}} for every stage world.
    nlohmann::json innerIds() const;
    // The configuration of a stage world made on demand.
    EngineConfig childConfig() const;

    // Logs what a document lost to the bounds of what it keeps, one "patch: " line
    // each (patchfiles::wellFormed's warnings).
    static void logDropped(const std::vector<std::string>& warnings);

    // Who changed what the saved state holds, which decides who must hear of it.
    enum class Change {
        // Somebody's change (the page's edits and its Open, New and Place, a chosen
        // sample, a Flisk assignment, the power mode, the mark of changes not saved
        // to the library): the standalone application saves its session, and a
        // host is told, so that it marks its own session modified.
        Edit,
        // What comes with the state itself: a restored state and the samples it
        // brings back, values the host's automation set, the order of the links
        // the world formed. Saved with the standalone's session; no host is told.
        Kept,
    };

    // Changes the patch document: `edit` runs holding patchDocLock, and counts as
    // `change`. Message thread.
    template <typename Fn>
    void editPatch(Fn&& edit, Change change = Change::Edit) {
        {
            const std::lock_guard lock(patchDocLock);
            edit(patchDoc);
        }
        changed(change);
    }
    // Counts a change of what the saved state holds (editPatch counts its own): in
    // sessionEdits, and an Edit also for the host. Message thread.
    void changed(Change change);
    // Tells the host of the edits made since it was last told, at most once every
    // kHostEditGapMs (the page sends a dragged block's moves many times a second);
    // the processor's timer calls it, so the last of a run of edits is told too.
    void tellHostOfEdits(double nowMs);
    static constexpr double kHostEditGapMs = 500.0;
    // The same for what the running world changed by itself (a toggle the particles
    // flipped): kept in the document, not an edit that asks for a save.
    template <typename Edit>
    void followWorld(Edit&& edit) {
        const std::lock_guard lock(patchDocLock);
        edit(patchDoc);
    }

    // ---- Samples (ProcessorSamples.cpp) ---------------------------------------------
    // Message thread. A block is named by its key; (stage, id) pairs from the page
    // become keys through keyOf. Every change of a key's sample state is reported
    // through onSampleInfo.

    // Opens the file chooser for a block; the chosen file is loaded into it.
    void pickFile(uint32_t blockId, uint32_t stage);
    // Loads a local file (a file dropped on the editor) into a block.
    void loadFile(uint32_t blockId, const juce::File& file, uint32_t stage);
    // Downloads a service sound (`ref`, with its "preview" address) into a block;
    // `display` holds the texts the page shows ("trackName", "user", "permalink");
    // `seconds` above 0 asks the server for only that much of the sound.
    void loadFreesound(uint32_t blockId, const nlohmann::json& ref, const nlohmann::json& display, double seconds,
                       uint32_t stage);
    // The sample information of every sampler block: top-level ones in document
    // order, then the inner ones of the stages' "macros".
    nlohmann::json sampleInfos();
    // Shows a block's sample file in the file manager (service sounds have none).
    void revealSample(uint32_t blockId, uint32_t stage);

    // Attaches every loaded sample whose attachment is missing or out of date.
    void attachSamples();
    // Brings back the sample of every sampler block that has none loaded. A local
    // file is looked for (where it was, else near it) and decoded on a loader
    // thread, the key loading meanwhile; the searches of one restore share their
    // folder walks (`searches`; none: a search of its own).
    void restoreSamples();
    void restoreSample(const std::string& key, const nlohmann::json& block,
                       const std::shared_ptr<SampleLoader::Searches>& searches = {});
    // Loads a file the user chose for a key (picked, dropped, a recording or a
    // generated sample): its install is reported as chosen.
    void loadFileKey(const std::string& key, const juce::File& file);
    // Why a download runs: the user chose the sound, or it is a block type's
    // built-in sound (a new block, a block without a track), whose failure says
    // so, and whose download never tried (downloads off) says nothing.
    enum class Download { chosen, builtIn };
    // `change`: Kept for a sound a restored block comes back with.
    void loadFreesoundKey(const std::string& key, const nlohmann::json& ref, const nlohmann::json& display,
                          double seconds, Download why = Download::chosen, Change change = Change::Edit);
    // Installs a finished sample for a key into the document and the engines.
    // `fresh`: a sample the user just chose (its positions start over);
    // `asGiven`: the block's sample parameters are already what they must be (an
    // undo): none is set from the sample; `change`: Kept for a sample a restore
    // brought back.
    void useSample(const std::string& key, std::shared_ptr<LoadedSample> sample, bool fresh,
                   const nlohmann::json& display, bool asGiven = false, Change change = Change::Edit);
    // The page's sample state for a block ("ql_sampleSet": an undo, a redo, or
    // the user clearing it when `chosen`): its sample parameters ("track", the
    // display texts, the region) become exactly `params`, "refs" takes `ref` for
    // its track, and the sample they name is installed: at once when this
    // processor still holds it (loadedSamples, or replacedSamples), else loaded by
    // its record as a restore is. No track clears the block's sample.
    void setSample(uint32_t blockId, uint32_t stage, const nlohmann::json& params, const nlohmann::json& ref,
                   bool chosen);
    // {"params": the block's sample parameters, "ref": the record of its track or
    // null}: what an undo of a sample choice brings back.
    nlohmann::json sampleState(const std::string& key);
    void markMissing(const std::string& key);
    // A load of a key failed with the loader's message: kept for the page, the key
    // marked missing (downloads, restored files) or left as it was (a file the user
    // chose: a sample loaded earlier stays), and reported. A load the sample budget
    // refused is never missing (its file or sound is there): `again` starts it anew
    // once memory has been given back (retryOverBudget).
    void failLoad(const std::string& key, std::string error, bool missing, std::function<void()> again = {});
    // Starts again the loads the budget refused, when memory has been given back
    // since they started (message thread; the processor's timer calls it).
    void retryOverBudget();
    // The page's description of a key's sample state; "error" holds the loader's
    // message while the key's last load has failed (until a load starts again or a
    // sample is installed).
    nlohmann::json sampleInfo(const std::string& key);
    // (inner block key, the inner block in the document) of every inner sampler block.
    std::vector<std::pair<std::string, nlohmann::json*>> innerSamplers();

    // Seconds of a service sound the page may ask for (a longer request is cut).
    static constexpr double kMaxRequestSeconds = 720.0;
    // The file chooser's patterns: the formats the sample decoder reads.
    static constexpr const char* kSampleFilePatterns = "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a;*.caf";

    // ---- Recordings and generated samples (ProcessorSamples.cpp) ---------------------

    // Starts ("on") or ends a recording of the output for a block. The block's key is
    // taken when the recording starts: ids change at every rebuild.
    void setRecording(uint32_t blockId, bool on, uint32_t stage);
    // Writes audio generated by the page (one channel) and loads it into a block. A
    // rate that is not a positive finite number writes nothing.
    void useGenerated(uint32_t blockId, std::vector<float> samples, double rate, uint32_t stage);
    // Audio thread: copies rendered output into the recording ring.
    void captureRecording(const float* left, const float* right, int frames);
    // Message thread: moves what the ring holds into recordedLeft/Right.
    void drainRecording();
    // Tries again to write the take a block keeps in memory (the page's "save
    // again"); on success it is loaded into the block like a new one.
    void saveUnsavedTake(uint32_t blockId, uint32_t stage);

    // ---- Saved state and macros (ProcessorState.cpp) -------------------------------

    // The page's inner patches of stage blocks ("ql_macros").
    void setMacros(const nlohmann::json& given);
    // Whether the patch holds changes not saved to the library, as the page says
    // ("ql_unsaved"); kept in the saved state, so that a restored session or project
    // still asks before they would be lost.
    void setUnsaved(bool unsaved);
    // The patch was saved to the library under `title`: the document takes the
    // title (the page and a restored session show it) and nothing is unsaved.
    void patchSaved(const juce::String& title);

    // ---- Flisk parameters, automation and MIDI learn (ProcessorFlisk.cpp) ----------

    // Rebuilds the eight slots from the document's "automation". Message thread.
    void rebuildFlisk();
    // Assigns slot 1..8 to a block parameter, or with slot 0 only clears.
    void setAutomation(int slot, uint32_t blockId, const std::string& param);
    // Audio thread: applies the host values that changed since the last block.
    void applyAutomation();
    void applyFlisk(int index, float value);
    // Writes the values applied on the audio thread into the document.
    void flushFlisk();
    // Toggle states from a main-world snapshot into the document.
    void syncToggles(const Snapshot& snapshot);
    // Audio thread: one MIDI control change (number 0..127, value 0..1): the MIDI
    // learn and the slots that follow that controller.
    void controllerChange(int cc, float value);
    // Message thread: finishes a MIDI learn the audio thread left in learnedSlot and
    // learnedCc.
    void takeLearnedController();

    // ---- The members, in declaration order ------------------------------------------

    std::function<void(int slot, int cc)> onLearn;              // set by the editor
    std::function<void(const nlohmann::json&)> onSampleInfo;    // set by the editor
    std::map<std::string, Attachment> attachedSamples;          // emptied by every rebuild
    std::atomic<int> learnArmSlot{0};                           // slot 1..8 armed for learn; 0 off
    std::atomic<int> learnedSlot{0};                            // slot of the last learn
    std::atomic<int> learnedCc{-1};                             // controller of the last learn
    std::array<FliskSlot, kFliskCount> fliskSlots{};
    std::array<std::atomic<double>, kFliskCount> fliskMapped{}; // param value last applied per slot
    std::array<std::atomic<bool>, kFliskCount> fliskDirty{};    // that value is not in the document yet
    std::vector<ParamUpdate> paramUpdates;                      // for the page
    std::map<uint32_t, bool> toggleStates;                      // power.toggle flags last seen
    std::array<FliskParameter*, kFliskCount> fliskParams{};     // owned by the framework
    nlohmann::json patchDoc;                                    // the patch document
    std::mutex patchDocLock;                                    // held by every change of patchDoc
    std::map<uint32_t, std::string> blockKeys;                  // main-world id -> block key
    std::unique_ptr<Engine> engine;                             // the main world
    StageWorlds stageWorlds;
    std::atomic<uint32_t> viewedStage{0};                       // stage the snapshots show; 0 main
    MidiRouter midiRouter;                                      // host MIDI to the MIDI-controller blocks
    double hostBpm = 0.0;                                       // tempo last taken from the host
    bool hostPlaying = false;                                   // host transport of the last block
    std::atomic<int> powerMode{1};                              // 2: power follows the transport
    std::atomic<bool> playingForPage{false};
    std::atomic<bool> powerResync{false};                       // send the play state once
    std::atomic<bool> unsavedChanges{false};                    // the page's edits not in the library
    int lastPowerSent = -1;
    // While the host plays: the beat the next block should start at, and the main
    // engine's sample counter then. A block elsewhere is a jump (or a new world).
    double expectedPpq = 0.0;
    int64_t tempoClock = -1;
    SampleLoader sampleLoader;                                  // decoding and downloads, two threads
    std::map<std::string, std::shared_ptr<LoadedSample>> loadedSamples;
    std::set<std::string> missingKeys;
    std::set<std::string> loadingKeys;
    std::map<std::string, int32_t> loadGenerations;
    std::map<std::string, std::string> loadErrors;              // the loader's message of a key's failed load
    // Loads the sample budget refused, by key: how to start each again, and
    // samplestore::releases() when it started.
    struct OverBudget {
        std::function<void()> again;
        uint64_t releases = 0;
    };
    std::map<std::string, OverBudget> overBudget;
    std::map<std::string, uint64_t> loadReleases;               // samplestore::releases() at each key's last load start
    // Loads the user chose, by key: the generation whose install is reported as
    // chosen, with the block's sample state before it.
    struct ChosenLoad {
        int32_t generation = 0;
        nlohmann::json before;
    };
    std::map<std::string, ChosenLoad> chosenLoads;
    // Samples a choice, a clear or an undo replaced, with the key they were
    // replaced in, newest last: an undo brings one back at once, and exactly.
    // At most kKeptReplaced of them, holding at most kKeptReplacedBytes.
    static constexpr std::size_t kKeptReplaced = 16;
    static constexpr int64_t kKeptReplacedBytes = int64_t{256} << 20;
    std::vector<std::pair<std::string, std::shared_ptr<LoadedSample>>> replacedSamples;
    std::weak_ptr<SampleLoader::Searches> restoreSearches;      // the searches for moved files of the last restore
    std::unique_ptr<juce::FileChooser> fileChooser;
    double sampleRate = 0.0;                                    // of the last prepareToPlay
    int samplesSinceSnapshot = 0;
    int samplesPerSnapshot = 735;
    uint64_t snapshotSeq = 0;
    std::array<uint64_t, 2> heldPageKeys{};                     // 128 note flags
    std::atomic<double> lastAudioMs{0.0};                       // clock at the last processBlock
    double lastIdleMs = 0.0;
    juce::AudioBuffer<float> idleScratch;
    juce::AudioBuffer<float> bypassScratch;
    std::atomic<bool> recording{false};
    uint32_t recordBlock = 0;
    uint32_t recordStage = 0;
    juce::AbstractFifo recordFifo{1};
    juce::AudioBuffer<float> recordRing;
    std::vector<float> recordedLeft;
    std::vector<float> recordedRight;
    Drain drain;                                                // 20 Hz while recording
    std::string recordKey;                                      // the recording's block key
    int64_t recordLimit = SampleLoader::kMaxFrames;             // frames a recording keeps at most
    std::map<std::string, UnsavedTake> unsavedTakes;            // by block key: written when possible
    std::array<Snapshot, 3> snapshots{};                        // the triple buffer
    int snapWrite = 0;
    int snapRead = 1;
    std::atomic<int> snapMiddle{2};                             // spare index | 4 when fresh
    std::vector<float> monoRight;                               // right output of a mono host buffer

    // ---- What the audio thread leaves for the message thread ------------------------

    // A Flisk value set from a MIDI controller that the host has not been told of.
    std::array<std::atomic<bool>, kFliskCount> hostNotice{};
    // Edits of what the saved state holds (Change::Edit), and how many of them the
    // host was told of, when. Message thread.
    uint64_t hostEdits = 0;
    uint64_t hostEditsTold = 0;
    double hostToldMs = -1.0e300;

    // ---- The session the standalone application keeps -------------------------------

    // Counts the changes of what the saved state holds (Change::Edit and
    // Change::Kept): page edits, placed and opened patches, restored state, macros,
    // samples, Flisk assignments and values, the power mode, the mark of changes not
    // saved to the library. The standalone application saves its session a few
    // seconds after it moves. Any thread reads it.
    std::atomic<uint64_t> sessionEdits{0};
    // Why the standalone application's last save of its session failed (the file
    // keeps the session saved before); empty while saves succeed. Set by the
    // application, told to the page by the editor ("ql_sessionSaved"). Message thread.
    juce::String sessionNotSaved;

    // ---- Test seams (production defaults) -------------------------------------------

    // The millisecond clock of the audio cycle.
    std::function<double()> nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    // Asks the user for a sample file and calls back with it (not when cancelled).
    // The default opens JUCE's file chooser.
    std::function<void(std::function<void(const juce::File&)>)> chooseSampleFile;
    // Shows a file in the file manager (the default: opener::reveal, xdg-open).
    std::function<bool(const juce::File&)> revealFile;

private:
    // Collects what the audio thread left (host notifications and MIDI learn), and
    // starts again the loads the sample budget refused once memory has freed.
    void timerCallback() override;
    // Page command helpers (ProcessorCommands.cpp): the document's block object of a
    // main-world id, and a SetParam written into a block object.
    nlohmann::json* mainBlockJson(uint32_t id);
    void setParamInDocument(nlohmann::json& block, uint8_t param, double value);

    // The sample road (ProcessorSamples.cpp).
    // Takes a removed stage block's world out of use; the samples its blocks read
    // stay alive with it until it is freed.
    void retireStage(uint32_t stageId);
    // A completion of a load started for `key` at `generation`: false when a newer
    // load of the key has started since (the result is then ignored).
    bool isCurrentLoad(const std::string& key, int32_t generation) const;
    int32_t startLoad(const std::string& key);
    // Gives up the load running for a key, if any (its result will be ignored), and
    // one the budget refused, which is not started again.
    void cancelLoad(const std::string& key);
    // Calls onSampleInfo with the key's sample information, when installed; with
    // `chosenBefore`, the information says the user chose this state ("chosen":
    // the block's sample state before it), which the page keeps as an undo step.
    void report(const std::string& key, const nlohmann::json* chosenBefore = nullptr);
    // Whether the user chose the load of `key` now finishing (and what the block
    // had before it); the record goes.
    std::optional<nlohmann::json> takeChosenLoad(const std::string& key);
    // A sample this processor holds for a key that is exactly the one its track and
    // record name (the block's own, or one it replaced), or null.
    std::shared_ptr<LoadedSample> heldSample(const std::string& key, const std::string& track,
                                             const nlohmann::json* record);
    // Keeps a replaced sample for an undo (replacedSamples).
    void keepReplaced(const std::string& key, std::shared_ptr<LoadedSample> sample);
    // Takes a key's sample away from its block (the engine's block plays none).
    void clearSample(const std::string& key);
    // Sends every number and switch of a key's block to its engine again.
    void resendParams(const std::string& key);
    // A new block of the page, or one without a track, takes its type's built-in
    // sound, if it has one: the one this processor still holds for the key, else
    // downloaded.
    void startDefaultSound(const std::string& key, std::string_view typeId, Change change = Change::Edit);
    // Writes a finished recording and loads it into the block it was made for.
    void finishRecording();
    // Writes a take for a key and loads it into its block; when the file cannot be
    // written, the take is kept in unsavedTakes, the partial file removed, the
    // reason logged and the page told. True when written.
    // `take` stays the caller's when it was written (its buffers can be reused).
    bool saveTake(const std::string& key, UnsavedTake& take);
    // Tries again to write every take still kept in memory.
    void retryUnsavedTakes();
    // The drain timer's function and the production file chooser and reveal.
    void installSampleDefaults();

    // Sends the document to the page when the editor is open.
    void reloadEditorPatch();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillornProcessor)
};

// The block object a key names in a patch document (read only), or null.
const nlohmann::json* findBlock(const nlohmann::json& patch, const std::string& key);

// mergeMacros: the page's "macros" win, except for the sample choices ("track",
// "trackName", "user", "permalink") that the stored inner blocks already have.
nlohmann::json mergeMacros(const nlohmann::json& stored, const nlohmann::json& given);

} // namespace quillorn::plugin
