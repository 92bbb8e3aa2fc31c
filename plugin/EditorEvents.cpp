// The page's events: every listener, in the order the editor registers them, the
// editor's sends, the patch library's dialogs and the support smoke script.
//
// Every member of a page payload is read with its default through page::integer,
// page::text and friends; members handed on as JSON go through page::jsonForm, and
// patch text through patch::parseJson (an event whose JSON the reader refuses
// changes nothing).
// A listener never lets an exception out: dispatch (and the bridge, through
// guarded listeners) drops the event instead.
#include "AccountStore.h"
#include "BuildKind.h"
#include "EditorSend.h"
#include "OutsideJson.h"
#include "PatchFiles.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Samples.h"
#include "StoredPath.h"
#include "SystemLog.h"
#include "Telemetry.h"

#include "quillorn/patch.h"

#include <cmath>
#include <cstdlib>

namespace quillorn::plugin {
namespace {

using json = nlohmann::json;

// Reads an environment variable as UTF-8; an unset variable gives an empty text, so a check
// against "1" treats an unset switch as off.
juce::String env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? juce::String::fromUTF8(v) : juce::String();
}

// The diagnostics file named by QUILLORN_DIAG_FILE: the payload as one line,
// replacing the file's content. A file that cannot be written is skipped.
void writeDiagnostics(const juce::var& payload) {
    // A relative path is taken from the current working directory, not from the application's own
    // folder.
    const juce::String path = env("QUILLORN_DIAG_FILE");
    if (path.isEmpty()) return;
    juce::File::getCurrentWorkingDirectory().getChildFile(path).replaceWithText(juce::JSON::toString(payload, true));
}

// Narrows the page's int to an id or stage number; a negative value wraps modulo 2^32, so -1
// becomes 4294967295 and matches no ordinary id.
uint32_t u32(int v) {
    return static_cast<uint32_t>(v);
}

// The support smoke test, run in our page: it fills and sends the feedback form
// of the settings panel and reports how that went as "ql_supportSmoke".
constexpr const char* kSmokeScript = R"js((function () {
  var backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!backend) return;
  var reportId = '';
  var plainFetch = window.fetch.bind(window);
  window.fetch = function (input, init) {
    var url = typeof input === 'string' ? input : (input && input.url) || '';
    return plainFetch(input, init).then(function (response) {
      if (response.ok && url.indexOf('/api/feedback') >= 0) {
        response.clone().json().then(function (body) {
          if (body && (typeof body.id === 'string' || typeof body.id === 'number')) reportId = String(body.id);
        }).catch(function () {});
      }
      return response;
    });
  };
  var sentText = 'Report sent. Thank you!';
  function finish(success, status) {
    setTimeout(function () {
      backend.emitEvent('ql_supportSmoke', { success: success, status: status, id: reportId });
    }, 50);
  }
  function whenBuilt() {
    var form = document.getElementById('feedback-form');
    var tab = document.querySelector('#settings [data-tab="feedback"]');
    if (!form || !tab) { setTimeout(whenBuilt, 50); return; }
    tab.click();
    var message = document.getElementById('feedback-message');
    message.value = 'Support smoke test from the Quillorn editor.';
    message.dispatchEvent(new Event('input', { bubbles: true }));
    form.requestSubmit();
    var status = document.getElementById('feedback-status');
    var tries = 0;
    var timer = setInterval(function () {
      tries += 1;
      var text = status ? status.textContent || '' : '';
      if (text === sentText) { clearInterval(timer); finish(true, text); }
      else if (tries >= 120) { clearInterval(timer); finish(false, text); }
    }, 100);
  }
  whenBuilt();
})();
)js";

} // namespace

// ---- Listeners -------------------------------------------------------------------

std::vector<std::pair<juce::Identifier, QuillornEditor::Listener>> QuillornEditor::listenersFor(QuillornEditor& e) {
    using namespace page;
    // Pairs of event name and listener, in registration order; dispatch scans them in this order
    // and runs only the first whose name matches.
    std::vector<std::pair<juce::Identifier, Listener>> l;
    // Each listener is wrapped before it is stored: an exception derived from std::exception ends
    // that one event, and the editor and the other listeners carry on.
    auto on = [&l](const char* name, Listener fn) {
        // No exception leaves a listener: the event is dropped instead.
        l.emplace_back(juce::Identifier(name), [fn = std::move(fn)](const juce::var& payload) {
            try {
                fn(payload);
            } catch (const std::exception&) {
            }
        });
    };
    // The listeners hold references to the editor and its processor, so the list is only usable
    // while that editor lives.
    auto& p = e.processor;

    // Everything the page was told before is lost with it: keys are released, then the patch,
    // system details and account are sent again, and the per-page bookkeeping is reset.
    on("ql_hello", [&e](const juce::var&) {
        systemLog("page: hello");
        // A new page, or one that lost its connection, holds no keys now.
        e.processor.releasePageKeys();
        e.reloadPatch();
        e.sendAccount();
        e.inputChannelsSent = -1; // a new page: the next tick tells it about the input
        e.pendingAsks.clear();    // nor can it answer the last page's questions
        e.sessionFailureSent = {};  // and about a session the application could not save
    });
    // After a sign-in or sign-out the page is told what is actually stored: a
    // sign-in the keyring could not keep must not show as done.
    on("ql_accountSave", [&e](const juce::var& v) {
        // A missing key member reads as an empty text; validKey decides before anything reaches
        // the keyring, so a refused key never overwrites a stored sign-in.
        const std::string key = text(v, "key").toStdString();
        juce::String failure;
        if (!account::validKey(key)) {
            failure = "That access key is not valid.";
            systemLog("account: sign-in refused (not a valid key)");
        } else if (!account::write(key, text(v, "handle").toStdString())) {
            failure = "No keyring could keep your sign-in: the desktop's Secret Service is missing, locked or not "
                      "answering.";
            systemLog("account: sign-in not kept (no Secret Service kept it)");
        } else {
            systemLog("account: signed in, kept in the Secret Service");
        }
        // Sent on every path, with an empty failure on success, so the page always shows what
        // account::read finds stored rather than what it asked for.
        e.sendAccount(failure);
    });
    on("ql_accountClear", [&e](const juce::var&) {
        // The page is told the account state that remains, with a reason only when clear reported
        // that it could not forget the sign-in.
        const bool cleared = account::clear();
        systemLog(cleared ? "account: signed out" : "account: sign-out not kept (the Secret Service did not answer)");
        e.sendAccount(cleared ? juce::String() : juce::String("The keyring could not forget your sign-in."));
    });
    // A payload without "mode" selects mode 1.
    on("ql_powerMode", [&p](const juce::var& v) { p.setPowerMode(integer(v, "mode", 1)); });
    // The page's frame rate, every 5 s per open editor: logged only under the
    // diagnostics switch, so that a host's log keeps to starts, ends and faults.
    on("ql_stats", [&e](const juce::var& v) {
        const double sent = e.sentPerSecond();
        if (env("QUILLORN_DIAGNOSTICS") != "1") return;
        // A member that is missing, or a payload that is not an object, logs its fallback instead:
        // 0 for the counts and sizes, 1 for the pixel ratio.
        auto member = [&v](const char* name, int fallback) {
            const auto* o = v.getDynamicObject();
            return (o != nullptr && o->hasProperty(name)) ? o->getProperty(name) : juce::var(fallback);
        };
        // The send rate is rounded to the nearest whole number for the log, so 29.6 snapshots per
        // second shows as 30.
        systemLog("page: " + forLog(member("fps", 0)) + " fps, " + forLog(member("snapshots", 0)) +
                  " snapshots/s (sent " + juce::String(std::llround(sent)) + "), " +
                  forLog(member("w", 0)) + "x" + forLog(member("h", 0)) + " @" + forLog(member("dpr", 1)));
    });
    // A payload without "on" turns telemetry on.
    on("ql_analytics", [](const juce::var& v) { telemetry::setEnabled(boolean(v, "on", true)); });
    // A payload that is not an object passes an empty var, and sendValues then answers with an
    // empty reply.
    on("ql_get", [&e](const juce::var& v) {
        const auto* o = v.getDynamicObject();
        e.sendValues(o != nullptr ? o->getProperty("keys") : juce::var());
    });
    on("ql_ready", [&e](const juce::var& v) {
        // -1 when the page does not say how many blocks it built.
        e.pageBlocks = integer(v, "blocks", -1);
        systemLog("page: ready, " + juce::String(e.pageBlocks) + " blocks");
        telemetry::dailyPing(e.pool, e.processor.wrapperType, kEffectBuild, text(v, "events"));
        juce::var payload = v;
        if (auto* o = payload.getDynamicObject()) {
            // The ready payload is echoed back to the diagnostics file with two facts added: the
            // last snapshot sequence number and whether the wasm resource is bundled.
            o->setProperty("snapshotSeq", static_cast<juce::int64>(e.lastSnapshotSeq));
            o->setProperty("wasm", QuillornEditor::resource("quillorn.wasm").has_value());
        }
        // Under the smoke switch the ready event starts the support script instead of writing the
        // file; the script's own "ql_supportSmoke" event writes it when the form's fate is known.
        if (env("QUILLORN_SUPPORT_SMOKE") == "1")
            e.bridge->evaluateJavascript(kSmokeScript);
        else
            writeDiagnostics(payload);
    });
    // Outside the smoke switch this event writes nothing, whatever the page sends.
    on("ql_supportSmoke", [](const juce::var& v) {
        if (env("QUILLORN_SUPPORT_SMOKE") == "1") writeDiagnostics(v);
    });
    // Missing members give slot 0, id 0 and an empty parameter name.
    on("ql_automation", [&p](const juce::var& v) {
        p.setAutomation(integer(v, "slot", 0), u32(integer(v, "id", 0)), text(v, "param").toStdString());
    });
    // jsonForm gives nothing for a payload it cannot express as JSON, and then the view stays as
    // it was.
    on("ql_view", [&p](const juce::var& v) {
        if (const auto view = jsonForm(v)) p.setView(*view);
    });
    on("ql_labels", [&p](const juce::var& v) {
        if (const auto labels = jsonForm(v.getProperty("labels", juce::var()))) p.setLabels(*labels);
    });
    on("ql_connectionOrder", [&p](const juce::var& v) {
        if (const auto order = jsonForm(v.getProperty("order", juce::var()))) p.setConnectionOrder(*order);
    });
    on("ql_stageView", [&p](const juce::var& v) { p.setStageView(u32(integer(v, "stage", 0))); });
    on("ql_macros", [&p](const juce::var& v) {
        if (const auto macros = jsonForm(v.getProperty("macros", juce::var()))) p.setMacros(*macros);
    });
    on("ql_commands", [&p](const juce::var& v) {
        if (const auto commands = jsonForm(v.getProperty("commands", juce::var()))) p.applyUiCommands(*commands);
    });
    // Each samples callback may be empty when sample handling is not wired to this editor; the
    // event is then ignored.
    on("ql_pickFile", [&e](const juce::var& v) {
        if (e.samples.pickFile) e.samples.pickFile(u32(integer(v, "id", 0)), u32(integer(v, "stage", 0)));
    });
    on("ql_loadUrl", [&e](const juce::var& v) {
        // Typed members of the JSON form: a member of another type (or a number
        // that does not fit) ends the event.
        const json j = jsonForm(v).value_or(json());
        if (!j.is_object()) return;
        uint32_t id = 0, stage = 0;
        double seconds = 0.0;
        json ref = json::object(), display = json::object();
        // A missing member keeps the empty object; a member present with another type makes the
        // lambda return false, which ends the event below.
        auto object = [&j](const char* key, json& out) {
            const json* m = outside::member(j, key);
            if (m == nullptr) return true;
            if (!m->is_object()) return false;
            out = *m;
            return true;
        };
        // The members are checked in this order and the first refusal stops the event, so
        // loadFreesound is never called with half-read values.
        if (!outside::readNumber(j, "id", id) || !outside::readNumber(j, "stage", stage) ||
            !outside::readNumber(j, "maxSeconds", seconds) || !object("ref", ref) || !object("display", display))
            return;
        if (e.samples.loadFreesound) e.samples.loadFreesound(id, ref, display, seconds, stage);
    });
    // A page that says hello to the sample side gets one "ql_sampleInfo" per entry; an answer that
    // is not a JSON array sends nothing.
    on("ql_samplesHello", [&e](const juce::var&) {
        if (!e.samples.sampleInfos) return;
        const json infos = e.samples.sampleInfos();
        if (!infos.is_array()) return;
        for (const auto& info : infos) e.sendSampleInfo(info);
    });
    on("ql_record", [&e](const juce::var& v) {
        if (e.samples.setRecording)
            e.samples.setRecording(u32(integer(v, "id", 0)), boolean(v, "on", false), u32(integer(v, "stage", 0)));
    });
    on("ql_sampleData", [&e](const juce::var& v) {
        std::vector<float> samples;
        if (const auto* data = v.getProperty("data", juce::var()).getArray()) {
            // At most what the sample loader accepts of one sound.
            const auto n = static_cast<size_t>(std::min<int64_t>(data->size(), SampleLoader::kMaxFrames));
            samples.reserve(n);
            for (size_t i = 0; i < n; ++i) {
                // An element that is not a number reads as 0.0.
                const double d = toDouble(data->getReference(static_cast<int>(i)), 0.0);
                constexpr double kMax = std::numeric_limits<float>::max();
                // Doubles beyond float's range are clamped before the cast, so 1e300 or infinity
                // becomes the largest float instead of an out-of-range conversion; NaN is passed
                // on unchanged.
                samples.push_back(static_cast<float>(std::isnan(d) ? d : std::clamp(d, -kMax, kMax)));
            }
        }
        // The sample rate defaults to 44100 when the page does not send one.
        if (e.samples.useGenerated)
            e.samples.useGenerated(u32(integer(v, "id", 0)), std::move(samples), number(v, "sampleRate", 44100.0),
                                   u32(integer(v, "stage", 0)));
    });
    on("ql_sampleSave", [&e](const juce::var& v) {
        if (e.samples.saveUnsavedTake)
            e.samples.saveUnsavedTake(u32(integer(v, "id", 0)), u32(integer(v, "stage", 0)));
    });
    on("ql_sampleSet", [&e](const juce::var& v) {
        // A block's sample state as the page's history holds it: members of another
        // type end the event.
        const json j = jsonForm(v).value_or(json());
        if (!j.is_object() || !e.samples.setSample) return;
        uint32_t id = 0, stage = 0;
        bool chosen = false;
        // Both members are optional: missing params become an empty object and a missing ref
        // becomes JSON null, which is also the one accepted non-object ref.
        const json* params = outside::member(j, "params");
        const json* ref = outside::member(j, "ref");
        if (!outside::readNumber(j, "id", id) || !outside::readNumber(j, "stage", stage) ||
            (params != nullptr && !params->is_object()) || (ref != nullptr && !ref->is_object() && !ref->is_null()))
            return;
        // A chosen member that is present but not a boolean ends the event; a missing one leaves
        // chosen false.
        if (const json* c = outside::member(j, "chosen")) {
            if (!c->is_boolean()) return;
            chosen = c->get<bool>();
        }
        e.samples.setSample(id, stage, params != nullptr ? *params : json::object(), ref != nullptr ? *ref : json(), chosen);
    });
    on("ql_reveal", [&e](const juce::var& v) {
        if (e.samples.revealSample) e.samples.revealSample(u32(integer(v, "id", 0)), u32(integer(v, "stage", 0)));
    });
    // The armed slot is stored atomically for the processor to read; the slot it replaces is
    // discarded.
    on("ql_learnCC", [&p](const juce::var& v) { p.learnArmSlot.exchange(integer(v, "slot", 0)); });
    on("ql_patchList", [&e](const juce::var& v) {
        // Reading every title of a large or slow folder takes time: off the
        // message thread, answered when done.
        const int req = integer(v, "req", 0);
        juce::WeakReference<QuillornEditor> weak(&e);
        // The list is built on the library pool and handed back through callAsync, so emitJson
        // always runs on the message thread; the weak reference drops the answer when the editor
        // closed meanwhile.
        e.libraryPool.addJob([weak, req] {
            // Held in a shared_ptr so that the message-thread lambda stays copyable without
            // copying the whole list.
            auto items = std::make_shared<json>(patchfiles::list(patchfiles::folder()));
            juce::MessageManager::callAsync([weak, req, items] {
                // The request number goes back with the items so the page can match the answer to
                // the request it made.
                if (auto* self = weak.get()) self->emitJson("ql_patchList", {{"items", std::move(*items)}, {"req", req}});
            });
        });
    });
    on("ql_patchSave", [&e](const juce::var& v) {
        const int req = integer(v, "req", 0);
        juce::WeakReference<QuillornEditor> weak(&e);
        // The weak reference means a save that finishes after the editor closed sends no reply at
        // all.
        e.savePatchAs(text(v, "title"), [weak, req](bool ok, const std::string& path, const juce::String& failure) {
            auto* self = weak.get();
            if (self == nullptr) return;
            json reply{{"ok", ok}, {"path", path}, {"req", req}};
            // Why a chosen file was not written, for the page to show (a cancelled
            // dialog has no reason).
            if (!ok && failure.isNotEmpty()) reply["error"] = failure.toStdString();
            self->emitJson("ql_patchSaved", reply);
        });
    });
    on("ql_patchRead", [&e](const juce::var& v) {
        // The page's path is turned into a file and only read when it lies inside the patch
        // library; any other path gets no reply, so the page's request ends by its own time-out.
        const juce::File file = patchfiles::outsideFile(text(v, "path"));
        if (patchfiles::inLibrary(file)) e.sendPatchFile(file, "open", integer(v, "req", 0));
    });
    on("ql_patchPick", [&e](const juce::var&) {
        juce::WeakReference<QuillornEditor> weak(&e);
        // The dialog opens in the library folder and is not a save dialog; the patterns admit both
        // .quillorn and .json files.
        e.runDialog({"Choose a Quillorn patch", patchfiles::folder(), "*.quillorn;*.json", false},
                    [weak](const juce::File& chosen) {
                        // A cancelled dialog gives an empty File, which is not an existing file,
                        // so nothing is sent; req -1 marks the text as unrequested.
                        if (auto* self = weak.get(); self != nullptr && chosen.existsAsFile())
                            self->sendPatchFile(chosen, "choose", -1);
                    });
    });
    on("ql_patchApply", [&p](const juce::var& v) {
        // Through the one reader of outside JSON: text it refuses changes nothing.
        json patch;
        std::string error;
        // The page's text defaults to an empty object; any other mode than "open" passes false to
        // applyPatch.
        if (!quillorn::patch::parseJson(text(v, "patch", "{}").toStdString(), patch, error)) return;
        p.applyPatch(patch, text(v, "mode") == "open");
    });
    on("ql_patchDelete", [&e](const juce::var& v) {
        const juce::File file = patchfiles::outsideFile(text(v, "path"));
        // A path outside the library is never removed and is answered with ok false, the same as a
        // removal that failed.
        const bool ok = patchfiles::inLibrary(file) && patchfiles::remove(file);
        e.emitJson("ql_patchDeleted", {{"ok", ok}, {"req", integer(v, "req", 0)}});
    });
    on("ql_openUrl", [&e](const juce::var& v) { e.openLink(v); });
    on("ql_share", [&e](const juce::var& v) { e.share(v); });
    on("ql_dropTarget", [&e](const juce::var& v) {
        // Only the drop the editor is waiting for, with the current token and a path still
        // pending, is loaded.
        if (integer(v, "token", -1) != e.dropToken || e.pendingDropPath.isEmpty()) return;
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(e.pendingDropPath);
        // Cleared before loading, so a second event with the same token finds no path and does
        // nothing.
        e.pendingDropPath.clear();
        if (e.samples.loadFile) e.samples.loadFile(u32(integer(v, "id", 0)), file, u32(integer(v, "stage", 0)));
    });
    // Whether the page's patch holds changes not saved to the library.
    on("ql_unsaved", [&p](const juce::var& v) { p.setUnsaved(boolean(v, "unsaved", false)); });
    // The page's answer to "ql_askDiscard": go on (saved or discarded), or not.
    on("ql_discardAnswer", [&e](const juce::var& v) {
        // An unknown or already answered request is ignored.
        const auto asked = e.pendingAsks.find(integer(v, "req", 0));
        if (asked == e.pendingAsks.end()) return;
        auto go = std::move(asked->second);
        // Erased before anything runs, so each question goes on at most once even if the page
        // answers twice.
        e.pendingAsks.erase(asked);
        // What goes on may replace this editor: not from inside its listener.
        if (boolean(v, "go", false) && go) juce::MessageManager::callAsync(std::move(go));
    });
    return l;
}

// The list is built afresh on each call, and a name no listener was registered under does nothing.
void QuillornEditor::dispatch(const juce::String& name, const juce::var& payload) {
    // As the bridge delivers: the listener registered under that name.
    for (auto& [event, fn] : listenersFor(*this)) {
        if (event.toString() == name) {
            fn(payload);
            return;
        }
    }
}

// ---- Dialogs ---------------------------------------------------------------------

void QuillornEditor::savePatchAs(const juce::String& title, SaveDone done) {
    // The dialog proposes the library folder and a file name made from the title through safeName,
    // with the .quillorn extension, in save mode.
    const FileDialog dialog{"Save a Quillorn patch",
                            patchfiles::folder().getChildFile(patchfiles::safeName(title) + ".quillorn"), "*.quillorn",
                            true};
    juce::WeakReference<QuillornEditor> weak(this);
    runDialog(dialog, [weak, title, done = std::move(done)](const juce::File& chosen) {
        auto* self = weak.get();
        // When the editor is gone before the dialog answers, done is never called.
        if (self == nullptr) return;
        juce::File written;
        juce::String failure;
        // An empty File is a cancelled dialog: nothing is written and done gets false with no
        // reason.
        if (chosen != juce::File()) {
            try {
                // The processor's patch text is parsed back into JSON before saveTo writes it; a
                // parse failure is turned into a reason instead of escaping the dialog callback.
                written = patchfiles::saveTo(chosen, title, json::parse(self->processor.patchJson()), &failure);
            } catch (const json::exception&) {
                failure = "The patch could not be written out.";
            }
            if (failure.isNotEmpty())
                systemLog("library: patch not saved (" + failure + ")");
        }
        // Success also needs the returned file to exist on disk, not only an empty failure text.
        const bool ok = written != juce::File() && written.existsAsFile();
        if (ok) self->processor.patchSaved(title);
        // The page gets the written path as storedpath's encoding of its bytes, or an empty path
        // when nothing was saved.
        done(ok, ok ? storedpath::encode(storedpath::bytesOf(written)) : std::string(), failure);
    });
}

void QuillornEditor::askBeforeReplacing(const juce::String& doing, std::function<void()> go) {
    // The page asks its own question when a page seam is in use or a connected page is on screen;
    // go then waits in pendingAsks under a fresh request number until "ql_discardAnswer" arrives.
    if (seams.sent || (bridge->pageConnected() && pageOnScreen())) {
        // The page's own question, the one Open and New ask.
        const int req = ++askCount;
        pendingAsks[req] = std::move(go);
        auto* o = new juce::DynamicObject;
        o->setProperty("req", req);
        o->setProperty("doing", doing);
        emit("ql_askDiscard", juce::var(o));
        return;
    }
    // Nothing unsaved: go still runs later from the message loop, never inside the caller.
    if (!processor.unsavedChanges.load()) {
        juce::MessageManager::callAsync(std::move(go));
        return;
    }
    // The alert's results are 1 for Save..., 2 for Discard and 0 for Cancel: Discard goes on, Save
    // goes on only once the save succeeded, and Cancel does nothing.
    auto answered = [weak = juce::WeakReference<QuillornEditor>(this), go = std::move(go)](int answer) mutable {
        if (answer == 2) {
            juce::MessageManager::callAsync(std::move(go));
        } else if (auto* self = weak.get(); answer == 1 && self != nullptr) {
            const json* meta = outside::member(self->processor.patchDoc, "meta");
            const std::string title = meta != nullptr ? outside::textOr(*meta, "title") : std::string();
            // The title comes from the patch document's meta member; a missing or empty title
            // proposes "Untitled".
            self->savePatchAs(title.empty() ? juce::String("Untitled") : juce::String::fromUTF8(title.c_str()),
                              [go = std::move(go)](bool ok, const std::string&, const juce::String&) mutable {
                                  if (ok) juce::MessageManager::callAsync(std::move(go));
                              });
        }
    };
    const juce::String question = "This patch has changes that are not saved. Save them before " + doing + "?";
    // A seam can answer instead of the modal alert.
    if (seams.askNatively) {
        seams.askNatively(question, std::move(answered));
        return;
    }
    juce::AlertWindow::showYesNoCancelBox(juce::MessageBoxIconType::QuestionIcon, "Unsaved changes", question, "Save...",
                                          "Discard", "Cancel", this,
                                          juce::ModalCallbackFunction::create(std::move(answered)));
}

void QuillornEditor::runDialog(const FileDialog& dialog, DialogDone done) {
    // A dialog seam, when set, takes the whole request and no FileChooser is made.
    if (seams.dialog) {
        seams.dialog(dialog, std::move(done));
        return;
    }
    // One dialog at a time: a new one replaces (and so closes) the previous one,
    // whose request the page gives up on by its time-out.
    chooser = std::make_unique<juce::FileChooser>(dialog.title, dialog.start, dialog.patterns);
    const int mode = dialog.save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                       juce::FileBrowserComponent::warnAboutOverwriting
                                 : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    // A cancelled chooser gives getResult an empty File, which callers read as "nothing chosen".
    chooser->launchAsync(mode, [done = std::move(done)](const juce::FileChooser& fc) { done(fc.getResult()); });
}

// ---- Sends -----------------------------------------------------------------------

void QuillornEditor::sendSampleInfo(const nlohmann::json& info) {
    emitJson("ql_sampleInfo", info);
}

// Nothing is sent when readRegularFile refuses the file; the request then ends by the page's
// time-out.
void QuillornEditor::sendPatchFile(const juce::File& file, const juce::String& mode, int req) {
    // Only a regular file of patch size: a FIFO or a device would hold the message
    // thread.
    const auto text = patchfiles::readRegularFile(file);
    if (!text) return;
    // The page receives the name without its extension and the full file name separately.
    sendPatchText(juce::String::createStringFromData(text->data(), static_cast<int>(text->size())),
                  file.getFileNameWithoutExtension(), file.getFileName(), mode, req);
}

void QuillornEditor::sendPatchText(const juce::String& text, const juce::String& name, const juce::String& file,
                                   const juce::String& mode, int req) {
    auto* o = new juce::DynamicObject;
    // A negative req marks text the page did not request, and the member is left out.
    if (req >= 0) o->setProperty("req", req);
    o->setProperty("text", text);
    o->setProperty("name", name);
    o->setProperty("file", file);
    o->setProperty("mode", mode);
    emit("ql_patchFile", juce::var(o));
}

void QuillornEditor::reloadPatch() {
    // Clearing the last sent snapshot makes the next snapshot go out in full.
    lastSnapshotSent.clear(); // the page builds its scene again
    auto* patch = new juce::DynamicObject;
    const std::string text = processor.patchJson();
    patch->setProperty("patch", juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    std::map<std::string, uint32_t> byKey;
    // blockKeys runs from id to key; the page needs key to id, in key order, and when two ids
    // share a key the last one seen wins.
    for (const auto& [id, key] : processor.blockKeys) byKey[key] = id;
    auto* ids = new juce::DynamicObject;
    for (const auto& [key, id] : byKey) ids->setProperty(juce::Identifier(juce::String::fromUTF8(key.c_str())), static_cast<juce::int64>(id));
    patch->setProperty("ids", juce::var(ids));
    patch->setProperty("innerIds", page::toVar(processor.innerIds()));
    // These flags let a page rebuilt from scratch restore its state without waiting for the next
    // processor update.
    patch->setProperty("standalone", processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    patch->setProperty("powerMode", processor.powerMode.load());
    patch->setProperty("hostPlaying", processor.playingForPage.load());
    patch->setProperty("unsaved", processor.unsavedChanges.load());

    auto* system = new juce::DynamicObject;
    system->setProperty("surface", juce::JUCEApplicationBase::isStandaloneApp() ? "standalone" : "plugin");
    system->setProperty("os", juce::SystemStats::getOperatingSystemName());
    system->setProperty("host", juce::PluginHostType().getHostDescription());
    system->setProperty("format", juce::AudioProcessor::getWrapperTypeDescription(processor.wrapperType));
    system->setProperty("sampleRate", processor.getSampleRate());
    system->setProperty("bufferSize", processor.getBlockSize());

    // The system details go before the patch, so the page has them when it builds the scene.
    emit("ql_supportSystem", juce::var(system));
    emit("ql_patch", juce::var(patch));
}

void QuillornEditor::sendAccount(const juce::String& failure) {
    json a = account::read();
    // A stored account that is not a JSON object is replaced by an empty one, so the members below
    // can always be set.
    if (!a.is_object()) a = json::object();
    a["name"] = account::deviceName(processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone).toStdString();
    // The page is always told that sign-in goes through the browser.
    a["browser"] = true;
    if (failure.isNotEmpty()) a["error"] = failure.toStdString();
    emitJson("ql_account", a);
}

void QuillornEditor::sendValues(const juce::var& keys) {
    auto* reply = new juce::DynamicObject;
    juce::StringArray said;
    if (const auto* list = keys.getArray()) {
        for (const auto& k : *list) {
            // Only "usageStats" is answered; other keys are left out of the reply, and a key asked
            // twice is answered and logged twice.
            if (!k.isString() || k.toString() != "usageStats") continue;
            const bool on = telemetry::enabled();
            reply->setProperty("usageStats", on);
            said.add(juce::String("usageStats=") + (on ? "1" : "0"));
        }
    }
    // The log line lists each answered value, so an empty list shows a request with nothing it
    // could answer.
    systemLog("values: " + said.joinIntoString(", "));
    emit("ql_values", juce::var(reply));
}

} // namespace quillorn::plugin
