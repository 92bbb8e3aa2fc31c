// QuillornEditor: the editor window of both deliverables. It shows the page in a
// web view, carries the page's events (EditorEvents.cpp), accepts dropped files and
// runs the frame tick that keeps the page in step with the processor: idle
// rendering, lost keys, host state, Flisk and toggle write-back, parameter values
// and the newest visual snapshot.
//
// On Linux the web view is WebKitGTK in a program of its own (quillorn-webview,
// WebViewProcess), shown in a window inside the editor's (PageView) and pointed at
// the page server of `bridge` (WebBridge), which gives the page JUCE's
// `window.__JUCE__.backend` and carries the events; the editor's listeners and
// sends are those of the bridge. A file dragged over the page from the desktop
// goes to the top-level window around it: the standalone application's window
// hands it to the editor's own drop target. A page that takes a drop itself (in a
// browser) posts the file to the bridge, the editor judges it from its name and
// length before its body is read, the page server streams a taken one into a
// fresh file (WebViewDrops), and the editor then treats it as dropped on itself.
//
// Everything here runs on the message thread, except startPageDrop.
#pragma once

#include "KeyUpsToHost.h"
#include "Snapshot.h"
#include "WebBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillorn::plugin {

class QuillornProcessor;
class PageView;

class QuillornEditor : public juce::AudioProcessorEditor,
                       public juce::FileDragAndDropTarget,
                       private juce::Timer {
public:
    // The accepted extensions of dropped files, without regard to case.
    static constexpr const char* kDropExtensions = "wav;aif;aiff;flac;ogg;mp3;m4a;caf;aac;quillorn";
    // The frame clock: the display refresh drives the tick when at least this long
    // has passed since the last one (0.76 of a 60 Hz frame), the 30 Hz timer when
    // more than kTimerGapMs has.
    static constexpr double kRefreshGapMs = 12.666666666666668;
    static constexpr double kTimerGapMs = 100.0;
    // A file posted by the page is refused beyond this size (patch files: the
    // library's parse limit, when smaller).
    static constexpr int64_t kMaxDropBytes = int64_t{256} << 20;

    // A native file dialog: the save and open dialogs of the patch library.
    struct FileDialog {
        juce::String title;
        juce::File start;
        juce::String patterns;
        bool save = false; // save mode, warning before overwriting; else open mode
    };
    using DialogDone = std::function<void(const juce::File& chosen)>; // empty file: cancelled

    // The processor's sample operations the page's events lead to.
    struct SampleCalls {
        std::function<void(uint32_t id, uint32_t stage)> pickFile;
        std::function<void(uint32_t id, const juce::File& file, uint32_t stage)> loadFile;
        std::function<void(uint32_t id, const nlohmann::json& ref, const nlohmann::json& display, double maxSeconds,
                           uint32_t stage)>
            loadFreesound;
        std::function<nlohmann::json()> sampleInfos;
        std::function<void(uint32_t id, uint32_t stage)> revealSample;
        std::function<void(uint32_t id, bool on, uint32_t stage)> setRecording;
        std::function<void(uint32_t id, std::vector<float> samples, double sampleRate, uint32_t stage)> useGenerated;
        std::function<void(uint32_t id, uint32_t stage)> saveUnsavedTake;
        std::function<void(uint32_t id, uint32_t stage, const nlohmann::json& params, const nlohmann::json& ref,
                           bool chosen)>
            setSample;
        std::function<void()> idleTick;
    };

    // What tests put in place of the window system; production defaults.
    struct Seams {
        bool webView = true;                          // false: the page is shown elsewhere (tests, harness)
        std::function<double()> now;                  // the millisecond clock
        std::function<bool()> windowHasKeys;          // default: the page's focus while shown
        std::function<bool()> onScreen;               // default: the page view's own judgement
        std::function<bool(const juce::String&)> launch; // opens a checked link; default the safe opener
        std::function<void(const FileDialog&, DialogDone)> dialog; // default: juce::FileChooser
        std::function<SampleCalls(QuillornProcessor&)> samples;    // default: the processor's own
        juce::File dropFolder;                        // where dropped files are kept; default root()/Dropped
        int64_t maxDropBytes = kMaxDropBytes;
        PageServerOptions server;                     // caps of the page server (tests)
        // A recording transport: every event sent to the page, as its name and its
        // payload's JSON text, goes here instead of to the bridge.
        std::function<void(const std::string& name, const std::string& json)> sent;
        // The editor's own question before unsaved changes go, when no page is there
        // to ask it: answered with 1 (save), 2 (discard) or 0 (cancel). Default: an
        // alert window.
        std::function<void(const juce::String& question, std::function<void(int answer)>)> askNatively;
    };

    explicit QuillornEditor(QuillornProcessor& processor);
    QuillornEditor(QuillornProcessor& processor, Seams seams);
    ~QuillornEditor() override;

    // ---- Framework overrides -----------------------------------------------------
    void resized() override;
    void paint(juce::Graphics& g) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // ---- Frame clock and tick ----------------------------------------------------
    // The display-refresh driver and the fallback timer's driver.
    void displayRefreshed();
    void timerFired();
    // One frame of page synchronisation.
    void tick();

    // ---- Links -------------------------------------------------------------------
    void openLink(const juce::var& payload);
    void share(const juce::var& payload);

    // Snapshot send rate since the previous call (resets the count).
    double sentPerSecond();

    // Whether the web view may go to an address: "about:blank" and the addresses
    // under the page server's origin ("http://127.0.0.1:PORT/"); every other one
    // is refused and handed to the link road.
    static bool staysInPage(const juce::String& origin, const juce::String& url);

    // One page resource (the page server serves the same table).
    static std::optional<WebResource> resource(const juce::String& path);

    // ---- Before the patch is replaced ---------------------------------------------
    // The standalone's Reset to default state and Load a saved state replace the
    // patch from outside the page. The page asks first, as before Open and New
    // (Save, Discard or Cancel, only while the patch holds unsaved changes);
    // without a page on screen the editor asks itself. `go` runs later, and only
    // once the user saved or discarded; Cancel keeps everything.
    void askBeforeReplacing(const juce::String& doing, std::function<void()> go);

    // The patch library's save dialog for the patch as the processor holds it;
    // `done` hears whether it was saved (to the path given, as the page names
    // library files), or why not (empty when the dialog was cancelled).
    using SaveDone = std::function<void(bool ok, const std::string& path, const juce::String& failure)>;
    void savePatchAs(const juce::String& title, SaveDone done);

    // ---- Sends -------------------------------------------------------------------
    void sendSampleInfo(const nlohmann::json& info);
    void sendPatchFile(const juce::File& file, const juce::String& mode, int req);
    void sendPatchText(const juce::String& text, const juce::String& name, const juce::String& file,
                       const juce::String& mode, int req);
    void reloadPatch();
    // "ql_account" with what is stored; `failure`, when given, says why a sign-in or
    // sign-out the page asked for did not happen ("error").
    void sendAccount(const juce::String& failure = {});
    void sendValues(const juce::var& keys);

    // A file the page posts (Linux drop road), judged from its name and announced
    // length before any of its body is read: refused with a reason ("name", "type",
    // "size", "write") and a sentence for the page; taken, its body goes into a
    // fresh file under the drop folder, which is handled as dropped at (x, y) once
    // whole (filesDropped: a patch file goes to the page, a sound waits for the
    // page's drop target). Runs on the page server's thread: it reads only what
    // construction fixed.
    DropStart startPageDrop(const juce::String& name, std::optional<std::uint64_t> length);

    // The listeners, by event name, in the order they are registered.
    using Listener = WebBridge::Listener;
    static std::vector<std::pair<juce::Identifier, Listener>> listenersFor(QuillornEditor& editor);
    // Hands one page event to its listener as the bridge does; unknown names and
    // anything a listener throws are dropped (tests and the fuzz target).
    void dispatch(const juce::String& name, const juce::var& payload);

    // The bridge (its root address, its sends).
    WebBridge& pageBridge() { return *bridge; }
    // Whether the editor has a web view (false without an X display, or when the
    // page is shown elsewhere), and whether its program runs (it starts when the
    // editor first shows on screen).
    bool hasWebView() const { return webView != nullptr; }
    bool webViewStarted() const;
    // Whether the page is on screen (off screen it is sent no snapshot).
    bool pageOnScreen() const;

    // ---- State the listeners share (read by tests) ------------------------------
    QuillornProcessor& processor;
    int pageBlocks = -1;
    bool dropsRouted = false;
    bool hadKeys = false;
    int sentSnapshots = 0;
    double lastStatsMs = 0.0;
    int dropToken = 0;
    juce::String pendingDropPath;
    std::unique_ptr<juce::FileChooser> chooser;

private:
    void timerCallback() override;
    double now() const;
    bool keysNow();
    void emit(const char* name, const juce::var& payload);
    void emitJson(const char* name, const nlohmann::json& payload);
    void runDialog(const FileDialog& dialog, DialogDone done);
    void checkLink(const juce::String& url);

    friend std::vector<std::pair<juce::Identifier, Listener>> editorListeners(QuillornEditor&);

    Seams seams;
    SampleCalls samples;
    std::unique_ptr<WebBridge> bridge;          // the page's transport (before the view that shows it)
    std::unique_ptr<PageView> webView;          // null without an X display, or when the page is shown elsewhere
    juce::ThreadPool pool{1};                   // the usage ping
    juce::ThreadPool libraryPool{1};            // listing the patch library
    int inputChannelsSent = -1;                 // audio input channels the page was told of; -1 none
    juce::String sessionFailureSent;            // why the session was not saved, as the page was told
    int askCount = 0;                           // questions put to the page ("ql_askDiscard")
    std::map<int, std::function<void()>> pendingAsks; // what each one's yes does
    KeyUpsToHost keyUps;
    int hostStateKey = -1;
    double lastTickMs = 0.0;
    juce::VBlankAttachment vblank_;

    uint64_t lastSnapshotSeq = 0;               // of the newest Snapshot taken
    std::string snapshotText;                   // the "ql_snapshot" payload, reused
    std::string lastSnapshotSent;               // the last one sent; empty: send the next
    juce::String missingWebViewText;

    JUCE_DECLARE_WEAK_REFERENCEABLE(QuillornEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillornEditor)
};

} // namespace quillorn::plugin
