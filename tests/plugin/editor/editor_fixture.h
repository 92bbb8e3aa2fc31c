// An editor over a real processor, with the window system replaced: no web view,
// a clock the test sets, the keyboard focus the test says, a recording transport,
// recorded links, dialogs and sample calls, and an account kept in memory.
#pragma once

#include "AccountStore.h"
#include "PluginEditor.h"
#include "plugin/support/memory_secrets.h"
#include "plugin/support/processor_harness.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillorn::test {

using plugin::QuillornEditor;
using json = nlohmann::json;

struct SentEvent {
    std::string name;
    json payload;
};

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These editors show no window; without DISPLAY JUCE would still connect to
        // ":0.0", which may be another test's X server that ends meanwhile.
        setenv("DISPLAY", "no-display:", 1);
        previousStore = plugin::account::useStore(&secrets);
        processor = makeProcessor(wrapper());
        open();
    }
    void TearDown() override {
        editor.reset();
        processor.reset();
        dropFolder().deleteRecursively();
        plugin::account::useStore(previousStore);
    }

    virtual juce::AudioProcessor::WrapperType wrapper() const { return juce::AudioProcessor::wrapperType_Undefined; }

    void open() {
        editor.reset();
        QuillornEditor::Seams s;
        s.webView = false;
        s.now = [this] { return clock; };
        s.windowHasKeys = [this] { return keys; };
        s.onScreen = [this] { return onScreen; };
        s.launch = [this](const juce::String& url) {
            launched.push_back(url.toStdString());
            return true;
        };
        s.dialog = [this](const QuillornEditor::FileDialog& d, QuillornEditor::DialogDone done) {
            dialogs.push_back(d);
            pendingDialog = std::move(done);
        };
        s.samples = [this](plugin::QuillornProcessor&) {
            QuillornEditor::SampleCalls c;
            c.pickFile = [this](uint32_t id, uint32_t stage) { calls.push_back({"pickFile", {id, stage}}); };
            c.loadFile = [this](uint32_t id, const juce::File& f, uint32_t stage) {
                calls.push_back({"loadFile", {id, f.getFullPathName().toStdString(), stage}});
            };
            c.loadFreesound = [this](uint32_t id, const json& ref, const json& display, double seconds, uint32_t stage) {
                calls.push_back({"loadFreesound", {id, ref, display, seconds, stage}});
            };
            c.sampleInfos = [this] { return infos; };
            c.revealSample = [this](uint32_t id, uint32_t stage) { calls.push_back({"revealSample", {id, stage}}); };
            c.setRecording = [this](uint32_t id, bool on, uint32_t stage) {
                calls.push_back({"setRecording", {id, on, stage}});
            };
            c.useGenerated = [this](uint32_t id, std::vector<float> data, double rate, uint32_t stage) {
                generated = std::move(data);
                calls.push_back({"useGenerated", {id, generated.size(), rate, stage}});
            };
            c.saveUnsavedTake = [this](uint32_t id, uint32_t stage) { calls.push_back({"saveUnsavedTake", {id, stage}}); };
            c.idleTick = [this] { ++idleTicks; };
            return c;
        };
        s.dropFolder = dropFolder();
        s.maxDropBytes = maxDropBytes;
        s.sent = [this](const std::string& name, const std::string& text) {
            sent.push_back({name, json::parse(text)});
        };
        editor = std::make_unique<QuillornEditor>(*processor, std::move(s));
        sent.clear();
    }

    // Test processes run side by side: each keeps its files under a name of its own.
    static juce::File scratch(const char* name) {
        return juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getChildFile(juce::String("quillorn-") + juce::String(getpid()) + "-" + name);
    }
    static juce::File dropFolder() { return scratch("drops"); }

    // A page event through the listener table, payload given as JSON text.
    void page(const std::string& name, const std::string& payload = "{}") {
        editor->dispatch(name, juce::JSON::parse(payload));
    }

    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : sent) n.push_back(e.name);
        return n;
    }
    std::vector<json> of(const std::string& name) const {
        std::vector<json> out;
        for (const auto& e : sent)
            if (e.name == name) out.push_back(e.payload);
        return out;
    }

    // Publishes a Snapshot as the audio cycle's writer does.
    void publish(const std::function<void(plugin::Snapshot&)>& fill) {
        auto& p = *processor;
        auto& s = p.snapshots[static_cast<size_t>(p.snapWrite)];
        s = plugin::Snapshot{};
        s.seq = ++p.snapshotSeq;
        fill(s);
        p.snapWrite = p.snapMiddle.exchange(p.snapWrite | 4) & 3;
    }

    MemorySecrets secrets;
    plugin::account::SecretStore* previousStore = nullptr;
    std::unique_ptr<plugin::QuillornProcessor> processor;
    std::unique_ptr<QuillornEditor> editor;
    double clock = 1000.0;
    bool keys = false;
    bool onScreen = true;
    int64_t maxDropBytes = 4096; // what open() gives the editor
    std::vector<SentEvent> sent;
    std::vector<std::string> launched;
    std::vector<QuillornEditor::FileDialog> dialogs;
    QuillornEditor::DialogDone pendingDialog;
    std::vector<std::pair<std::string, json>> calls;
    std::vector<float> generated;
    json infos = json::array();
    int idleTicks = 0;
};

} // namespace quillorn::test
