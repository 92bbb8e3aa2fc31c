// The real editor and processor for browser tests, without a window: the editor's
// page server serves the page to headless Chromium, and its listeners act on a
// prepared processor. What the window system and the sample road would do is
// reported on standard output instead.
//
//     quillorn_editor_harness [patch file]
//
// Standard output, one line each: "root <address>" and "library <folder>" first;
// then "log <line>" for every log line (the page's frame reports among them: the
// diagnostics switch is on), "call <operation> <arguments as JSON>" for
// the processor's sample operations, "open <url>" for links handed to the opener,
// "dialog <title>|<start file>|<patterns>" when a file dialog opens.
// Standard input: "choose <path>" or "cancel" (answers the open dialog), "publish"
// (publishes a Snapshot as the audio cycle does), "param <id> <name> <value>"
// (a parameter change for the page), "learn <slot> <cc>" (a learned controller),
// "info <json>" (a sample-information object), "infos <json array>" (what the
// processor lists for "ql_samplesHello" from then on, in place of its own list), "doc" (prints "doc <patch document>"),
// "state" (prints "state <json>"), "render <blocks>" (runs the audio callback that
// many times, 512 frames each, and prints "level <peak of the last block>"),
// "value <block key> <parameter index>" (prints "value <the engine's number>"),
// "save <path>" (writes the processor's saved state there, as the standalone does on
// quitting: a later harness started with that file restores it),
// "run" (the processor renders its world from then on, as when no host calls it,
// and publishes real snapshots), "voices" (prints "voices <json array>": every
// sounding voice of the main world), "replace <what is being done>" (the editor
// asks before the patch is replaced from outside the page, as the standalone's
// menu does; prints "replaced" if the answer lets it go on), "quit"; each is
// acknowledged with "done <line>".
//
// With QUILLORN_HARNESS_SAMPLES=real the processor's own sample road runs: its
// file chooser is the dialog above ("dialog Choose an audio file for Quillorn|"),
// and a drop loads the dropped file. QUILLORN_HARNESS_SOUNDS then names a loopback
// sound service (http://127.0.0.1:PORT) for downloads and the built-in sounds;
// without it nothing is downloaded.
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "PatchFiles.h"
#include "Samples.h"
#include "SystemLog.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

using namespace quillorn::plugin;
using json = nlohmann::json;

namespace {

std::mutex outLock;
void out(const std::string& line) {
    const std::lock_guard held(outLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The processor as a host holds it, whose editor is the harness's: the processor's
// active editor, so that a patch it loads reaches the page as in a host.
struct HarnessProcessor : QuillornProcessor {
    std::function<juce::AudioProcessorEditor*()> makeEditor;
    juce::AudioProcessorEditor* createEditor() override { return makeEditor(); }
};

struct Harness {
    std::unique_ptr<HarnessProcessor> processor;
    std::unique_ptr<QuillornEditor> editor;
    QuillornEditor::DialogDone dialogDone;
    json infos; // null: the processor's own list
    bool running = false;

    void open(const std::string& patchFile) {
        processor = std::make_unique<HarnessProcessor>();
        // Tests talk to no sound service but their own: a new sample block's
        // built-in sound is not fetched from the network.
        const char* sounds = std::getenv("QUILLORN_HARNESS_SOUNDS");
        const bool realSamples = std::getenv("QUILLORN_HARNESS_SAMPLES") != nullptr &&
                                 std::string(std::getenv("QUILLORN_HARNESS_SAMPLES")) == "real";
        if (realSamples && sounds != nullptr && *sounds != 0) {
            processor->sampleLoader.allowLoopbackHttp(true);
            setDefaultSoundPreviewBase(sounds);
        } else {
            processor->sampleLoader.allowDownloads(false);
        }
        if (realSamples)
            processor->chooseSampleFile = [this](std::function<void(const juce::File&)> chosen) {
                dialogDone = [chosen = std::move(chosen)](const juce::File& file) {
                    if (file != juce::File()) chosen(file);
                };
                out("dialog Choose an audio file for Quillorn|");
            };
        if (!patchFile.empty()) {
            const std::string text = juce::File(patchFile).loadFileAsString().toStdString();
            processor->setStateInformation(text.data(), static_cast<int>(text.size()));
        }
        processor->setRateAndBufferSizeDetails(48000.0, 512);
        processor->prepareToPlay(48000.0, 512);

        QuillornEditor::Seams s;
        s.webView = false;
        s.windowHasKeys = [this] { return editor != nullptr && editor->pageBridge().pageFocused(); };
        s.launch = [](const juce::String& url) {
            out("open " + url.toStdString());
            return true;
        };
        s.dialog = [this](const QuillornEditor::FileDialog& d, QuillornEditor::DialogDone done) {
            dialogDone = std::move(done);
            out("dialog " + d.title.toStdString() + "|" + d.start.getFullPathName().toStdString() + "|" +
                d.patterns.toStdString());
        };
        if (!realSamples) s.samples = [this](QuillornProcessor&) {
            QuillornEditor::SampleCalls c;
            c.pickFile = [](uint32_t id, uint32_t stage) { out("call pickFile " + json{id, stage}.dump()); };
            c.loadFile = [](uint32_t id, const juce::File& f, uint32_t stage) {
                out("call loadFile " + json{id, f.getFullPathName().toStdString(), stage}.dump());
            };
            c.loadFreesound = [](uint32_t id, const json& ref, const json& display, double seconds, uint32_t stage) {
                out("call loadFreesound " + json{id, ref, display, seconds, stage}.dump());
            };
            c.sampleInfos = [this] { return infos.is_null() ? processor->sampleInfos() : infos; };
            c.idleTick = [this] {
                if (running) processor->idleTick();
            };
            c.revealSample = [](uint32_t id, uint32_t stage) { out("call revealSample " + json{id, stage}.dump()); };
            c.setRecording = [](uint32_t id, bool on, uint32_t stage) {
                out("call setRecording " + json{id, on, stage}.dump());
            };
            c.useGenerated = [](uint32_t id, std::vector<float> data, double rate, uint32_t stage) {
                out("call useGenerated " + json{id, data.size(), rate, stage}.dump());
            };
            return c;
        };
        processor->makeEditor = [this, &s] { return new QuillornEditor(*processor, std::move(s)); };
        editor.reset(dynamic_cast<QuillornEditor*>(processor->createEditorIfNeeded()));
        out("root " + editor->pageBridge().getResourceProviderRoot().toStdString());
        out("library " + patchfiles::folder().getFullPathName().toStdString());
    }

    void publish() {
        auto& p = *processor;
        auto& s = p.snapshots[static_cast<size_t>(p.snapWrite)];
        s = Snapshot{};
        s.seq = ++p.snapshotSeq;
        s.particleCount = 2;
        s.particles[0] = {1.0f, 2.0f, 2.5f};
        s.particles[1] = {-3.0f, 0.5f, 2.25f};
        s.poweredCount = 1;
        s.powered[0] = 1;
        p.snapWrite = p.snapMiddle.exchange(p.snapWrite | 4) & 3;
    }

    // One line of standard input, on the message thread.
    bool command(const std::string& line) {
        const auto space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (verb == "quit") return false;
        if (verb == "choose" || verb == "cancel") {
            if (auto done = std::move(dialogDone)) done(verb == "choose" ? juce::File(rest) : juce::File());
        } else if (verb == "publish") {
            publish();
        } else if (verb == "param") {
            std::istringstream in(rest);
            QuillornProcessor::ParamUpdate u;
            in >> u.blockId >> u.param >> u.value;
            processor->paramUpdates.push_back(u);
        } else if (verb == "learn") {
            std::istringstream in(rest);
            int slot = 0, cc = 0;
            in >> slot >> cc;
            if (processor->onLearn) processor->onLearn(slot, cc);
        } else if (verb == "info") {
            if (processor->onSampleInfo) processor->onSampleInfo(json::parse(rest));
        } else if (verb == "infos") {
            infos = json::parse(rest);
        } else if (verb == "render") {
            const int blocks = std::max(1, std::atoi(rest.c_str()));
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            float peak = 0.0f;
            for (int b = 0; b < blocks; ++b) {
                buffer.clear();
                const juce::ScopedLock callback(processor->getCallbackLock());
                processor->processBlock(buffer, midi);
                peak = std::max(buffer.getMagnitude(0, 0, 512), buffer.getMagnitude(1, 0, 512));
            }
            out("level " + std::to_string(peak));
        } else if (verb == "value") {
            std::istringstream in(rest);
            std::string key;
            int param = 0;
            in >> key >> param;
            const auto where = processor->locate(key);
            const int slot = where.engine != nullptr ? where.engine->slotOf(where.id) : -1;
            out("value " + (slot >= 0 && param >= 0 && param < static_cast<int>(quillorn::gen::kMaxParams)
                                ? json(where.engine->blocks[static_cast<size_t>(slot)].params[static_cast<size_t>(param)]).dump()
                                : std::string("null")));
        } else if (verb == "save") {
            juce::MemoryBlock state;
            processor->getStateInformation(state);
            if (!juce::File(rest).replaceWithData(state.getData(), state.getSize())) out("error cannot write " + rest);
        } else if (verb == "run") {
            running = true;
        } else if (verb == "replace") {
            editor->askBeforeReplacing(juce::String::fromUTF8(rest.c_str()), [] { out("replaced"); });
        } else if (verb == "voices") {
            json voices = json::array();
            if (const auto* e = processor->mainEngine())
                for (const auto& b : e->blocks) {
                    if (!b.inUse) continue;
                    for (const auto& v : b.voices)
                        if (v.on != 0)
                            voices.push_back({{"block", b.id}, {"input", v.input}, {"note", v.note}, {"channel", v.channel},
                                              {"bend", v.bend}, {"slide", v.slideCoefficient}});
                }
            out("voices " + voices.dump());
        } else if (verb == "doc") {
            out("doc " + processor->patchJson());
        } else if (verb == "state") {
            out("state " + json{{"learnArmSlot", processor->learnArmSlot.load()},
                                {"powerMode", processor->powerMode.load()},
                                {"running", processor->mainEngine() != nullptr && processor->mainEngine()->running},
                                {"viewedStage", processor->viewedStage.load()},
                                {"pageBlocks", editor->pageBlocks}}
                               .dump());
        }
        out("done " + line);
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    // No window is shown here. Without DISPLAY JUCE would still connect to ":0.0"
    // (its default), which may be another test's X server that ends meanwhile.
    setenv("DISPLAY", "no-display:", 1);
    // The page's frame reports are logged (the tests take them as markers).
    setenv("QUILLORN_DIAGNOSTICS", "1", 1);
    juce::ScopedJuceInitialiser_GUI juce;
    setLogSink([](const juce::String& line) { out("log " + line.toStdString()); });
    Harness harness;
    harness.open(argc > 1 ? argv[1] : "");

    std::thread input([&harness] {
        std::string line;
        while (std::getline(std::cin, line)) {
            bool more = true;
            juce::WaitableEvent handled;
            juce::MessageManager::callAsync([&] {
                try {
                    more = harness.command(line);
                } catch (const std::exception& e) {
                    out(std::string("error ") + e.what());
                    out("done " + line);
                }
                handled.signal();
            });
            handled.wait();
            if (!more) break;
        }
        juce::MessageManager::callAsync([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    input.join();
    // As a host does: the processor forgets its editor before the editor goes.
    harness.processor->editorBeingDeleted(harness.editor.get());
    harness.editor.reset();
    harness.processor.reset();
    setLogSink({});
    return 0;
}
