// The editor window: construction, the web view, the frame clock and tick, file
// drops and links. The page's events and the sends are in EditorEvents.cpp.
#include "PluginEditor.h"

#include "BuildKind.h"
#include "EditorSend.h"
#include "Opener.h"
#include "PageView.h"
#include "PatchFiles.h"
#include "PluginProcessor.h"
#include "SystemLog.h"
#include "WebViewProcess.h"
#include "WebViewDrops.h"

#include <cstdlib>

namespace quillorn::plugin {

namespace {

juce::String extensionOf(const juce::String& path) {
    const juce::String last = path.fromLastOccurrenceOf("/", false, false);
    return last.containsChar('.') ? last.fromLastOccurrenceOf(".", false, false) : juce::String();
}

bool accepted(const juce::String& path) {
    const juce::String ext = extensionOf(path);
    if (ext.isEmpty()) return false;
    juce::StringArray list;
    list.addTokens(QuillornEditor::kDropExtensions, ";", {});
    for (const auto& e : list)
        if (ext.equalsIgnoreCase(e)) return true;
    return false;
}

// A path as a File; a relative one is taken in the working folder (JUCE's File
// wants absolute paths).
juce::File fileOf(const juce::String& path) {
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Binds the processor's sample operations that exist.
template <typename P>
QuillornEditor::SampleCalls processorSampleCalls(P& p) {
    QuillornEditor::SampleCalls c;
    if constexpr (requires(uint32_t i) { p.pickFile(i, i); })
        c.pickFile = [&p](uint32_t id, uint32_t stage) { p.pickFile(id, stage); };
    if constexpr (requires(uint32_t i, juce::File f) { p.loadFile(i, f, i); })
        c.loadFile = [&p](uint32_t id, const juce::File& file, uint32_t stage) { p.loadFile(id, file, stage); };
    if constexpr (requires(uint32_t i, nlohmann::json j, double s) { p.loadFreesound(i, j, j, s, i); })
        c.loadFreesound = [&p](uint32_t id, const nlohmann::json& ref, const nlohmann::json& display, double seconds,
                               uint32_t stage) { p.loadFreesound(id, ref, display, seconds, stage); };
    if constexpr (requires { nlohmann::json(p.sampleInfos()); })
        c.sampleInfos = [&p] { return nlohmann::json(p.sampleInfos()); };
    if constexpr (requires(uint32_t i) { p.revealSample(i, i); })
        c.revealSample = [&p](uint32_t id, uint32_t stage) { p.revealSample(id, stage); };
    if constexpr (requires(uint32_t i, bool b) { p.setRecording(i, b, i); })
        c.setRecording = [&p](uint32_t id, bool on, uint32_t stage) { p.setRecording(id, on, stage); };
    if constexpr (requires(uint32_t i, std::vector<float> v, double r) { p.useGenerated(i, v, r, i); })
        c.useGenerated = [&p](uint32_t id, std::vector<float> data, double rate, uint32_t stage) {
            p.useGenerated(id, std::move(data), rate, stage);
        };
    if constexpr (requires(uint32_t i) { p.saveUnsavedTake(i, i); })
        c.saveUnsavedTake = [&p](uint32_t id, uint32_t stage) { p.saveUnsavedTake(id, stage); };
    if constexpr (requires(uint32_t i, nlohmann::json j, bool b) { p.setSample(i, i, j, j, b); })
        c.setSample = [&p](uint32_t id, uint32_t stage, const nlohmann::json& params, const nlohmann::json& ref,
                           bool chosen) { p.setSample(id, stage, params, ref, chosen); };
    if constexpr (requires { p.idleTick(); })
        c.idleTick = [&p] { p.idleTick(); };
    return c;
}

} // namespace

QuillornEditor::QuillornEditor(QuillornProcessor& p) : QuillornEditor(p, Seams{}) {}

QuillornEditor::QuillornEditor(QuillornProcessor& p, Seams s)
    : juce::AudioProcessorEditor(p),
      processor(p),
      seams(std::move(s)),
      samples(seams.samples ? seams.samples(p) : processorSampleCalls(p)),
      keyUps(*this),
      vblank_(this, [this] { displayRefreshed(); }) {
    // The bridge: the listeners in their order, drops posted by the page, sends
    // while the page is shown.
    WebBridge::Options options;
    options.listeners = listenersFor(*this);
    // The page server calls this on its own thread; the bridge (and with it the
    // server's thread) ends before the seams it reads, which are settled here.
    if (seams.dropFolder == juce::File()) seams.dropFolder = patchfiles::root().getChildFile("Dropped");
    options.judgeDrop = [this](const juce::String& name, std::optional<std::uint64_t> length) {
        return startPageDrop(name, length);
    };
    // Sends reach the page while its view is visible in the editor, also while
    // the editor is off screen: they are small and keep the page current for its
    // return. Snapshots, which make it draw, wait for it to be on screen (tick).
    options.visible = [this] { return webView == nullptr || webView->isVisible(); };
    options.server = seams.server;
    if (!options.server.log) options.server.log = [](const std::string& line) { systemLog(juce::String::fromUTF8(line.c_str())); };
    bridge = std::make_unique<WebBridge>(std::move(options));

    if (seams.webView) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == 0) {
            // The web view is an X11 window; without an X display its process ends
            // at once and the editor would write into a closed pipe.
            missingWebViewText = "The page cannot be shown: the web view needs an X display.";
            systemLog(juce::String(kBuildWord) + " editor: no web view (no X display)");
        } else {
            PageView::Options page;
            page.origin = bridge->rootForLog();
            page.program = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                               .getSiblingFile(WebViewProcess::kProgramName)
                               .getFullPathName();
            page.outside = [this](const juce::String& url) { checkLink(url); };
            page.logPrefix = juce::String(kBuildWord) + " editor: ";
            webView = std::make_unique<PageView>(std::move(page));
        }
    }

    juce::WeakReference<QuillornEditor> weak(this);
    processor.onSampleInfo = [weak](const nlohmann::json& info) {
        if (auto* e = weak.get()) e->sendSampleInfo(info);
    };
    processor.onLearn = [weak](int slot, int cc) {
        if (auto* e = weak.get()) {
            auto* o = new juce::DynamicObject;
            o->setProperty("slot", slot);
            o->setProperty("cc", cc);
            e->emit("ql_ccLearned", juce::var(o));
        }
    };

    if (webView != nullptr) addAndMakeVisible(*webView);
    setResizable(true, true);
    setResizeLimits(640, 400, 4096, 4096);
    setSize(1280, 800);

    // The address is logged without its access token.
    systemLog(juce::String(kBuildWord) + " editor: loading " + bridge->rootForLog() + " (host " +
              juce::PluginHostType().getHostDescription() + ")");
    if (webView != nullptr) webView->goToURL(bridge->getResourceProviderRoot());
    startTimerHz(30);
}

QuillornEditor::~QuillornEditor() {
    stopTimer();
    processor.releasePageKeys();
    processor.onSampleInfo = nullptr;
    processor.onLearn = nullptr;
}

bool QuillornEditor::webViewStarted() const {
    return webView != nullptr && webView->running();
}

bool QuillornEditor::pageOnScreen() const {
    if (seams.onScreen) return seams.onScreen();
    return webView == nullptr || webView->onScreen();
}

void QuillornEditor::resized() {
    if (webView != nullptr) webView->setBounds(getLocalBounds());
}

void QuillornEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff1d1f24));
    if (missingWebViewText.isNotEmpty()) {
        g.setColour(juce::Colours::white);
        g.setFont(16.0f);
        g.drawFittedText(missingWebViewText, getLocalBounds().reduced(40), juce::Justification::centred, 4);
    }
}

// ---- Frame clock and tick --------------------------------------------------------

double QuillornEditor::now() const {
    return seams.now ? seams.now() : juce::Time::getMillisecondCounterHiRes();
}

void QuillornEditor::displayRefreshed() {
    if (now() - lastTickMs >= kRefreshGapMs) tick();
}

void QuillornEditor::timerFired() {
    if (now() - lastTickMs > kTimerGapMs) tick();
}

void QuillornEditor::timerCallback() {
    timerFired();
}

bool QuillornEditor::keysNow() {
    return seams.windowHasKeys ? seams.windowHasKeys() : windowHasKeys(*this, bridge->pageFocused());
}

void QuillornEditor::tick() {
    lastTickMs = now();
    if (webView != nullptr) {
        webView->update(lastTickMs);
        webView->followConnection(bridge->pageConnected(), lastTickMs);
    }
    if (!dropsRouted) dropsRouted = routeFileDropsToEditor(*this);
    if (samples.idleTick) samples.idleTick();

    const bool keys = keysNow();
    if (keys != hadKeys) {
        hadKeys = keys;
        if (!keys) {
            emit("ql_keysLost", juce::var(new juce::DynamicObject));
            processor.releasePageKeys();
        }
    }

    const int mode = processor.powerMode.load();
    const bool playing = processor.playingForPage.load();
    const int key = (playing ? 1 : 0) + 2 * mode;
    if (key != hostStateKey) {
        hostStateKey = key;
        auto* o = new juce::DynamicObject;
        o->setProperty("mode", mode);
        o->setProperty("playing", playing);
        emit("ql_hostState", juce::var(o));
    }

    // Whether Microphone and Audio In blocks hear anything: the standalone's input
    // is off until the user turns it on, a host may give the effect no input.
    const int inputs = processor.getTotalNumInputChannels();
    if (inputs != inputChannelsSent) {
        inputChannelsSent = inputs;
        auto* o = new juce::DynamicObject;
        o->setProperty("channels", inputs);
        emit("ql_audioInput", juce::var(o));
    }

    // The standalone application's session: a save that failed (the file keeps the
    // session saved before), and the next one that succeeded.
    if (processor.sessionNotSaved != sessionFailureSent) {
        sessionFailureSent = processor.sessionNotSaved;
        auto* o = new juce::DynamicObject;
        o->setProperty("ok", sessionFailureSent.isEmpty());
        o->setProperty("error", sessionFailureSent);
        emit("ql_sessionSaved", juce::var(o));
    }

    const Snapshot* snapshot = processor.takeSnapshot();
    if (snapshot != nullptr) {
        lastSnapshotSeq = snapshot->seq;
        processor.syncToggles(*snapshot);
    }

    processor.flushFlisk();

    auto updates = std::move(processor.paramUpdates);
    processor.paramUpdates.clear();
    if (!updates.empty()) {
        juce::Array<juce::var> values;
        values.ensureStorageAllocated(static_cast<int>(updates.size()));
        for (const auto& u : updates) {
            auto* o = new juce::DynamicObject;
            o->setProperty("id", static_cast<juce::int64>(u.blockId));
            o->setProperty("param", juce::String(u.param));
            o->setProperty("value", u.value);
            values.add(juce::var(o));
        }
        auto* o = new juce::DynamicObject;
        o->setProperty("values", values);
        emit("ql_paramValues", juce::var(o));
    }

    // A world that stands still goes on publishing the same picture, and the page
    // draws again for every "ql_snapshot" it gets: a payload equal to the last one
    // sent is not sent again. While the page is off screen it draws nothing and
    // gets no snapshot (the others are cheap and keep it current); the first
    // fresh one once it is back is sent whatever it is, as after a new page or
    // patch.
    const bool drawn = pageOnScreen();
    if (!drawn) lastSnapshotSent.clear();
    if (snapshot != nullptr && drawn) {
        page::writeSnapshot(*snapshot, snapshotText);
        if (snapshotText != lastSnapshotSent) {
            if (seams.sent)
                seams.sent("ql_snapshot", snapshotText);
            else
                bridge->emitJsonIfBrowserIsVisible("ql_snapshot", snapshotText);
            ++sentSnapshots;
            lastSnapshotSent = snapshotText;
        }
    }
}

double QuillornEditor::sentPerSecond() {
    const double t = now();
    const double rate = (lastStatsMs > 0.0 && t > lastStatsMs) ? sentSnapshots * 1000.0 / (t - lastStatsMs) : 0.0;
    sentSnapshots = 0;
    lastStatsMs = t;
    return rate;
}

// ---- Drops -----------------------------------------------------------------------

bool QuillornEditor::isInterestedInFileDrag(const juce::StringArray& files) {
    for (const auto& f : files)
        if (accepted(f)) return true;
    return false;
}

void QuillornEditor::filesDropped(const juce::StringArray& files, int x, int y) {
    for (const auto& f : files) {
        if (extensionOf(f).equalsIgnoreCase("quillorn")) {
            sendPatchFile(fileOf(f), "choose", -1);
            return;
        }
    }
    for (const auto& f : files) {
        if (!accepted(f)) continue;
        pendingDropPath = f;
        dropToken += 1;
        auto* o = new juce::DynamicObject;
        o->setProperty("x", x);
        o->setProperty("y", y);
        o->setProperty("token", dropToken);
        emit("ql_dropAt", juce::var(o));
        return;
    }
}

namespace {

// Sizes for the user: whole megabytes or kilobytes where they are, else bytes.
juce::String sizeText(int64_t bytes) {
    if (bytes >= (int64_t{1} << 20) && bytes % (int64_t{1} << 20) == 0) return juce::String(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return juce::String(bytes >> 10) + " KB";
    return juce::String(bytes) + " bytes";
}

// The accepted extensions for the user: ".wav, .aif, ... and .quillorn".
juce::String extensionsText() {
    juce::StringArray list;
    list.addTokens(QuillornEditor::kDropExtensions, ";", {});
    for (auto& e : list) e = "." + e;
    const juce::String last = list[list.size() - 1];
    list.remove(list.size() - 1);
    return list.joinIntoString(", ") + " and " + last;
}

juce::String quoted(const juce::String& name) {
    return juce::String(juce::CharPointer_UTF8("\xe2\x80\x9c")) + name + juce::String(juce::CharPointer_UTF8("\xe2\x80\x9d"));
}

} // namespace

DropStart QuillornEditor::startPageDrop(const juce::String& name, std::optional<std::uint64_t> length) {
    DropStart d;
    const juce::String shown = name.fromLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("\\", false, false);
    const bool patch = extensionOf(name).equalsIgnoreCase("quillorn");
    const int64_t cap = patch ? std::min<int64_t>(seams.maxDropBytes, patchfiles::kMaxParsedBytes) : seams.maxDropBytes;
    auto refuse = [&](int status, const char* reason, const juce::String& message) {
        systemLog(juce::String("page: a dropped file was refused (") + reason + ", " +
                  (length ? juce::String(static_cast<juce::int64>(*length)) + " bytes" : juce::String("length not given")) + ")");
        d.status = status;
        d.reason = reason;
        d.message = message.toStdString();
        return std::move(d);
    };
    if (name.trim().isEmpty() || shown.trim().isEmpty())
        return refuse(400, "name", "The dropped file has no name Quillorn can use.");
    if (!accepted(name))
        return refuse(415, "type", quoted(shown) + " is not a file Quillorn opens: it opens " + extensionsText() + " files.");
    const juce::String tooLarge = quoted(shown) + " is too large: " +
                                  (patch ? "a patch file may hold up to " : "a sound file may hold up to ") +
                                  sizeText(cap) + ".";
    if (length && *length > static_cast<std::uint64_t>(cap)) return refuse(413, "size", tooLarge);

    std::string problem;
    auto writer = DroppedFileWriter::create(seams.dropFolder, name, problem);
    if (writer == nullptr) return refuse(507, "write", juce::String::fromUTF8(problem.c_str()));
    const juce::String path = writer->file().getFullPathName();
    d.file = writer->file().getFileName().toStdString();
    d.sink = std::move(writer);
    d.maxBytes = static_cast<std::uint64_t>(cap);
    d.tooLarge = tooLarge.toStdString();
    // Runs on the message thread, only while the bridge lives, and the bridge ends
    // with this editor.
    d.kept = [this, path](int x, int y) { filesDropped(juce::StringArray(path), x, y); };
    return d;
}

// ---- Links -----------------------------------------------------------------------

void QuillornEditor::checkLink(const juce::String& url) {
    // The link must be secure (https://, exactly, a host and only characters a URL
    // holds unescaped); the opener starts the browser without a shell.
    if (!opener::isSecureLink(url)) return;
    if (seams.launch)
        seams.launch(url);
    else
        opener::openLink(url);
}

void QuillornEditor::openLink(const juce::var& payload) {
    checkLink(page::text(payload, "url"));
}

void QuillornEditor::share(const juce::var& payload) {
    checkLink(page::text(payload, "url"));
}

bool QuillornEditor::staysInPage(const juce::String& origin, const juce::String& url) {
    return webview::staysInPage(origin.toStdString(), url.toStdString());
}

std::optional<WebResource> QuillornEditor::resource(const juce::String& path) {
    return pageResource(path);
}

void QuillornEditor::emit(const char* name, const juce::var& payload) {
    if (seams.sent) {
        seams.sent(name, juce::JSON::toString(payload, true).toStdString());
        return;
    }
    bridge->emitEventIfBrowserIsVisible(juce::Identifier(name), payload);
}

void QuillornEditor::emitJson(const char* name, const nlohmann::json& payload) {
    emit(name, page::toVar(payload));
}

} // namespace quillorn::plugin
