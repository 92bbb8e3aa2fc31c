// The page's events through the editor's listener table: the start hand-shake,
// requests and their replies, the patch library's refusals, robustness against
// odd payloads, log lines, the diagnostics file and the members' defaults.
#include "plugin/editor/editor_fixture.h"

#include "PatchFiles.h"
#include "SystemLog.h"
#include "Telemetry.h"
#include "plugin/support/juce_test.h"
#include "plugin/support/page_socket.h"
#include "plugin/support/small_disk.h"
#include "quillorn/patch.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quillorn::test {
namespace {

// Two-block patch with seed 3; several tests restore it, and blocks a and b supply the ids checked
// in the hello reply.
const json kPatch = json::parse(R"({"format":"quillorn.patch","version":2,"seed":3,
  "blocks":[{"id":"a","type":"source.tone","x":0,"y":0},{"id":"b","type":"power.power","x":1,"y":0}]})");

// Each test starts with neither the diagnostics-file nor the smoke variable set, telemetry
// switched off by variable, and an emptied patch library folder, so files left by one test never
// show up in another's listing.
class EditorEvents : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        unsetenv("QUILLORN_DIAG_FILE");
        unsetenv("QUILLORN_SUPPORT_SMOKE");
        setenv("QUILLORN_NO_TELEMETRY", "1", 1);
        library = plugin::patchfiles::folder();
        library.deleteRecursively();
        library.createDirectory();
    }
    void TearDown() override {
        unsetenv("QUILLORN_DIAG_FILE");
        unsetenv("QUILLORN_SUPPORT_SMOKE");
        unsetenv("QUILLORN_NO_TELEMETRY");
        EditorTest::TearDown();
    }
    // Parses the processor's current patch text, so that tests can compare whole documents before
    // and after an event.
    json document() {
        return json::parse(processor->patchJson());
    }
    juce::File library;
};

// Rate and buffer size are set before hello because the supportSystem reply reports them. The
// three replies must arrive in this order, and the patch reply maps each block key to the
// processor's numeric id.
TEST_F(EditorEvents, HelloAnswersWithSystemPatchAndAccountInOrder) {
    restore(*processor, kPatch);
    processor->setRateAndBufferSizeDetails(48000, 256);
    processor->prepareToPlay(48000, 256);
    // With no stored secret the account reply carries a name and the browser flag, but none of
    // key, handle or native.
    secrets.secret.reset();
    LogCapture log;
    page("ql_hello");
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_supportSystem", "ql_patch", "ql_account"}));
    EXPECT_TRUE(log.has("page: hello"));

    const json& system = sent[0].payload;
    EXPECT_EQ(system["os"], "Linux");
    EXPECT_EQ(system["surface"], "plugin");
    EXPECT_EQ(system["sampleRate"], 48000.0);
    EXPECT_EQ(system["bufferSize"], 256);
    EXPECT_TRUE(system["host"].is_string());
    EXPECT_TRUE(system["format"].is_string());

    const json& patch = sent[1].payload;
    const json doc = json::parse(patch["patch"].get<std::string>());
    EXPECT_EQ(doc["blocks"].size(), 2u);
    ASSERT_TRUE(patch["ids"].is_object());
    EXPECT_EQ(patch["ids"].size(), 2u);
    EXPECT_EQ(patch["ids"]["a"].get<uint32_t>(), idOfKey(*processor, "a"));
    EXPECT_TRUE(patch["ids"]["b"].is_number_integer());
    EXPECT_TRUE(patch["innerIds"].is_object());
    EXPECT_EQ(patch["standalone"], false);
    EXPECT_EQ(patch["powerMode"], 1);
    EXPECT_EQ(patch["hostPlaying"], false);
    EXPECT_EQ(patch["unsaved"], false);

    const json& account = sent[2].payload;
    EXPECT_EQ(account["browser"], true);
    EXPECT_TRUE(account["name"].is_string());
    EXPECT_FALSE(account.contains("native"));
    EXPECT_FALSE(account.contains("key"));
    EXPECT_FALSE(account.contains("handle"));
}

// After a sign-in or a sign-out the page hears what is actually stored.
TEST_F(EditorEvents, AccountIsSavedSentAndCleared) {
    // The prefix followed by 26 letters forms a key the save accepts. A later hello returns the
    // same key, so the account reply is read back from the store rather than echoed from the
    // payload.
    const std::string key = std::string(plugin::account::kKeyPrefix) + "abcdefghijklmnopqrstuvwxyz";
    LogCapture log;
    page("ql_accountSave", R"({"key":")" + key + R"(","handle":"me"})");
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_account"}));
    EXPECT_EQ(sent[0].payload["key"], key);
    EXPECT_EQ(sent[0].payload["handle"], "me");
    EXPECT_FALSE(sent[0].payload.contains("error"));
    page("ql_hello");
    EXPECT_EQ(of("ql_account").back()["key"], key);

    sent.clear();
    // Clearing empties the fake store, and the reply then has no key and no error.
    page("ql_accountClear");
    EXPECT_FALSE(secrets.secret.has_value());
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_account"}));
    EXPECT_FALSE(sent[0].payload.contains("key"));
    EXPECT_FALSE(sent[0].payload.contains("error"));
    EXPECT_TRUE(log.has("account: signed in"));
    EXPECT_TRUE(log.has("account: signed out"));
}

// A sign-in the store cannot keep (no keyring, a locked one) is not shown as done:
// the page gets no account, a reason, and the log one line without the key.
TEST_F(EditorEvents, ASignInThatCannotBeKeptIsReported) {
    const std::string key = std::string(plugin::account::kKeyPrefix) + "abcdefghijklmnopqrstuvwxyz";
    // Each case gives the payload, whether the fake store fails the save, and the prefix of the
    // one account line expected. The key must appear in no line at all, whether the store failed
    // or the key was refused.
    const struct {
        std::string payload;
        bool storeFails;
        const char* logged;
    } cases[] = {
        {R"({"key":")" + key + R"(","handle":"me"})", true, "account: sign-in not kept"},
        {R"({"key":"not a key","handle":"me"})", false, "account: sign-in refused"},
        {R"({"handle":"me"})", false, "account: sign-in refused"},
    };
    for (const auto& c : cases) {
        secrets.secret.reset();
        secrets.failSave = c.storeFails;
        sent.clear();
        LogCapture log;
        page("ql_accountSave", c.payload);
        ASSERT_EQ(names(), (std::vector<std::string>{"ql_account"})) << c.payload;
        const json& account = sent[0].payload;
        EXPECT_FALSE(account.contains("key")) << c.payload;
        ASSERT_TRUE(account.contains("error")) << c.payload;
        EXPECT_FALSE(account["error"].get<std::string>().empty());
        int lines = 0;
        for (const auto& line : log.lines()) {
            // Only lines that start with "account:" are counted; rfind(x, 0) == 0 is a prefix
            // test.
            if (line.rfind("account:", 0) != 0) continue;
            ++lines;
            EXPECT_EQ(line.rfind(c.logged, 0), 0u) << line;
            EXPECT_EQ(line.find(key), std::string::npos) << line;
        }
        EXPECT_EQ(lines, 1) << c.payload;
    }

    // A sign-out the store cannot make keeps showing the account that is still there.
    secrets.failSave = false;
    // The key is stored successfully first, then erasing is made to fail. The clear reply must
    // still show the key together with an error.
    page("ql_accountSave", R"({"key":")" + key + R"("})");
    secrets.failErase = true;
    sent.clear();
    page("ql_accountClear");
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_account"}));
    EXPECT_EQ(sent[0].payload["key"], key);
    EXPECT_TRUE(sent[0].payload.contains("error"));
}

// The same with the real store and no Secret Service at all (no session bus).
TEST_F(EditorEvents, WithoutASecretServiceASignInIsNotShownAsDone) {
    // The session bus address points at a path that does not exist, and useStore(nullptr) leaves
    // the editor on the real store, so the save through the platform keyring must fail.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillorn-test-bus", 1);
    plugin::account::useStore(nullptr);
    const std::string key = std::string(plugin::account::kKeyPrefix) + "abcdefghijklmnopqrstuvwxyz";
    LogCapture log;
    page("ql_accountSave", R"({"key":")" + key + R"(","handle":"me"})");
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_account"}));
    EXPECT_FALSE(sent[0].payload.contains("key"));
    EXPECT_TRUE(sent[0].payload.contains("error"));
    EXPECT_TRUE(log.has("account: sign-in not kept"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
    // Nor was the key written anywhere on disk.
    for (const auto& file : testHome().findChildFiles(juce::File::findFiles, true))
        if (file.getSize() < (1 << 20))
            EXPECT_FALSE(file.loadFileAsString().contains(key)) << file.getFullPathName();
}

// Two library files, the older backdated by two hours. The listing must order them newest first
// and name each by its meta.title.
TEST_F(EditorEvents, RequestsAreAnsweredWithTheirNumbers) {
    const juce::File older = library.getChildFile("older.quillorn");
    const juce::File newer = library.getChildFile("newer.quillorn");
    older.replaceWithText(R"({"meta":{"title":"Old one"}})");
    newer.replaceWithText(R"({"meta":{"title":"New one"}})");
    older.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(2));

    // The library is listed off the message thread; the answer comes through it.
    page("ql_patchList", R"({"req":7})");
    // The reply comes later through the message thread, so the test pumps until it arrives; it
    // echoes req 7.
    ASSERT_TRUE(pumpUntil([this] { return !of("ql_patchList").empty(); }));
    ASSERT_EQ(of("ql_patchList").size(), 1u);
    const json list = of("ql_patchList")[0];
    EXPECT_EQ(list["req"], 7);
    ASSERT_EQ(list["items"].size(), 2u);
    EXPECT_EQ(list["items"][0]["name"], "New one");
    EXPECT_EQ(list["items"][1]["name"], "Old one");

    // A request without req is answered with req 0.
    page("ql_patchList");
    ASSERT_TRUE(pumpUntil([this] { return of("ql_patchList").size() == 2; }));
    EXPECT_EQ(of("ql_patchList").back()["req"], 0);
}

// A FIFO in the library (from an archive, a synced folder) holds nothing up: not
// the listing, and not reading it, which only regular files pass.
TEST_F(EditorEvents, AFifoInTheLibraryHoldsNothingUp) {
    const juce::File fifo = library.getChildFile("stuck.quillorn");
    // mkfifo creates a named pipe. Opening one for reading blocks until a writer appears, so the
    // listing must return only fine.quillorn within the wait, and neither a read request nor a
    // pick of the pipe sends ql_patchFile.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0644), 0);
    library.getChildFile("fine.quillorn").replaceWithText(R"({"meta":{"title":"Fine"}})");
    page("ql_patchList", R"({"req":1})");
    ASSERT_TRUE(pumpUntil([this] { return !of("ql_patchList").empty(); }, 5000));
    EXPECT_EQ(of("ql_patchList")[0]["items"].size(), 1u);
    page("ql_patchRead", json{{"req", 2}, {"path", fifo.getFullPathName().toStdString()}}.dump());
    page("ql_patchPick");
    pendingDialog(fifo);
    EXPECT_TRUE(of("ql_patchFile").empty());
}

// The page is told why a save failed; a cancelled dialog has no reason.
TEST_F(EditorEvents, AFailedSaveSaysWhy) {
    restore(*processor, kPatch);
    const juce::File target = library.getChildFile("Tune.quillorn");
    target.replaceWithText("the old version");
    LogCapture log;
    {
        // While this object lives, writes fail with errno 28. The target must still hold its old
        // text afterwards, so the failed save did not overwrite it in place, and the reason is
        // both sent and logged.
        ShortWrites full(64, 64, 28 /* ENOSPC */);
        page("ql_patchSave", R"({"req":5,"title":"Tune"})");
        pendingDialog(target);
    }
    EXPECT_EQ(of("ql_patchSaved").back(), (json{{"ok", false}, {"path", ""}, {"req", 5}, {"error", "The disk is full."}}));
    EXPECT_EQ(target.loadFileAsString(), "the old version");
    EXPECT_TRUE(log.has("library: patch not saved (The disk is full.)"));

    page("ql_patchSave", R"({"req":6,"title":"Tune"})");
    // A target inside folders that do not exist gives its own reason.
    pendingDialog(library.getChildFile("no/such/folder/Tune.quillorn"));
    EXPECT_EQ(of("ql_patchSaved").back()["error"], "The folder does not exist.");
}

// Only a regular .quillorn file reached inside the library is read. Refused paths are a file
// outside the library, a symlink to it, a path through a symlinked folder, a path that climbs out
// with '..', another extension, a missing file, a bare name and an empty path, and none of these
// sends anything.
TEST_F(EditorEvents, ReadsOnlyPatchFilesOfTheLibrary) {
    const juce::File good = library.getChildFile("sub").getChildFile("good.quillorn");
    good.create();
    good.replaceWithText("{\"blocks\":[]}");
    const juce::File outsideDir = scratch("outside");
    outsideDir.deleteRecursively();
    outsideDir.createDirectory();
    const juce::File outside = outsideDir.getChildFile("secret.quillorn");
    outside.replaceWithText("{\"secret\":true}");
    const juce::File link = library.getChildFile("link.quillorn");
    ASSERT_EQ(symlink(outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const juce::File linkedDir = library.getChildFile("linked");
    ASSERT_EQ(symlink(outsideDir.getFullPathName().toRawUTF8(), linkedDir.getFullPathName().toRawUTF8()), 0);
    const juce::File wrongKind = library.getChildFile("plain.json");
    wrongKind.replaceWithText("{}");

    struct Case {
        juce::String path;
        bool sends;
    };
    const Case cases[] = {
        {good.getFullPathName(), true},
        {outside.getFullPathName(), false},
        {link.getFullPathName(), false},
        {linkedDir.getChildFile("secret.quillorn").getFullPathName(), false},
        {library.getFullPathName() + "/sub/../../quillorn-outside/secret.quillorn", false},
        {wrongKind.getFullPathName(), false},
        {library.getChildFile("missing.quillorn").getFullPathName(), false},
        {"good.quillorn", false},
        {"", false},
    };
    for (const auto& c : cases) {
        sent.clear();
        page("ql_patchRead", json{{"req", 3}, {"path", c.path.toStdString()}}.dump());
        if (!c.sends) {
            EXPECT_TRUE(sent.empty()) << c.path;
            continue;
        }
        ASSERT_EQ(names(), (std::vector<std::string>{"ql_patchFile"}));
        // The reply carries req, the file text, the stem as name, the file name and mode "open".
        EXPECT_EQ(sent[0].payload, (json{{"req", 3}, {"text", "{\"blocks\":[]}"}, {"name", "good"},
                                         {"file", "good.quillorn"}, {"mode", "open"}}));
    }
}

// Every delete is answered with ok and req, refusals included. Only gone.quillorn is removed; the
// plain JSON file and the file behind the symlink are both still there afterwards.
TEST_F(EditorEvents, DeletesOnlyPatchFilesOfTheLibrary) {
    const juce::File kept = library.getChildFile("plain.json");
    kept.replaceWithText("{}");
    const juce::File outsideFile = scratch("outside-del.quillorn");
    outsideFile.replaceWithText("{}");
    const juce::File link = library.getChildFile("link.quillorn");
    link.deleteFile();
    ASSERT_EQ(symlink(outsideFile.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const juce::File gone = library.getChildFile("gone.quillorn");
    gone.replaceWithText("{}");

    struct Case {
        juce::File file;
        int req;
        bool ok;
    };
    const Case cases[] = {{kept, 4, false}, {outsideFile, 5, false}, {link, 6, false},
                          {library.getChildFile("none.quillorn"), 7, false}, {gone, 8, true}};
    for (const auto& c : cases) {
        sent.clear();
        page("ql_patchDelete", json{{"req", c.req}, {"path", c.file.getFullPathName().toStdString()}}.dump());
        ASSERT_EQ(names(), (std::vector<std::string>{"ql_patchDeleted"}));
        EXPECT_EQ(sent[0].payload, (json{{"ok", c.ok}, {"req", c.req}})) << c.file.getFullPathName();
    }
    EXPECT_TRUE(kept.existsAsFile());
    EXPECT_TRUE(outsideFile.existsAsFile());
    EXPECT_FALSE(gone.exists());
}

TEST_F(EditorEvents, SaveDialogWritesThePatchOrAnswersCancelled) {
    restore(*processor, kPatch);
    // The title "../My: song?" is proposed as "My song.quillorn" in the library, so the path and
    // punctuation characters are removed before it becomes a file name.
    page("ql_patchSave", R"({"req":11,"title":"../My: song?"})");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Save a Quillorn patch");
    EXPECT_TRUE(dialogs[0].save);
    EXPECT_EQ(dialogs[0].patterns, "*.quillorn");
    EXPECT_EQ(dialogs[0].start, library.getChildFile("My song.quillorn"));
    // An empty File stands for a cancelled dialog: ok is false, the path is empty and there is no
    // error member.
    pendingDialog(juce::File());
    ASSERT_EQ(of("ql_patchSaved").size(), 1u);
    EXPECT_EQ(of("ql_patchSaved")[0], (json{{"ok", false}, {"path", ""}, {"req", 11}}));

    page("ql_patchSave", R"({"req":12,"title":"Tune"})");
    // A chosen .json name is written under the .quillorn extension instead. The file holds the
    // title in meta and has no plugin member.
    const juce::File chosen = library.getChildFile("chosen.json");
    pendingDialog(chosen);
    const json reply = of("ql_patchSaved").back();
    const juce::File written = library.getChildFile("chosen.quillorn");
    EXPECT_EQ(reply, (json{{"ok", true}, {"path", written.getFullPathName().toStdString()}, {"req", 12}}));
    const json filed = json::parse(written.loadFileAsString().toStdString());
    EXPECT_EQ(filed["meta"]["title"], "Tune");
    EXPECT_EQ(filed["blocks"].size(), 2u);
    EXPECT_FALSE(filed.contains("plugin"));
}

// The page says when its patch holds changes the library does not have; a save
// ends that, and the document takes the title it was saved under, so that a
// restored session shows it and the next save proposes it.
TEST_F(EditorEvents, UnsavedChangesAndTheSavedTitleAreTheProcessors) {
    restore(*processor, kPatch);
    // Sends a fresh hello and returns the unsaved flag from its ql_patch reply.
    const auto unsavedSent = [this] {
        sent.clear();
        page("ql_hello");
        return of("ql_patch").at(0)["unsaved"];
    };
    page("ql_unsaved", R"({"unsaved":true})");
    EXPECT_TRUE(processor->unsavedChanges.load());
    EXPECT_EQ(unsavedSent(), true);

    // A cancelled save and a failed one change neither.
    page("ql_patchSave", R"({"req":1,"title":"Tune"})");
    pendingDialog(juce::File());
    page("ql_patchSave", R"({"req":2,"title":"Tune"})");
    // A target in folders that do not exist makes this save fail.
    pendingDialog(scratch("unwritable").getChildFile("missing/folder/tune.quillorn"));
    EXPECT_EQ(of("ql_patchSaved").back()["ok"], false);
    EXPECT_TRUE(processor->unsavedChanges.load());
    // A failed save also leaves no meta in the document.
    EXPECT_FALSE(document().contains("meta"));

    page("ql_patchSave", R"({"req":3,"title":"Tune"})");
    // A successful save clears the flag and writes its title into the document's meta, which the
    // next hello reports.
    pendingDialog(library.getChildFile("tune.quillorn"));
    EXPECT_EQ(of("ql_patchSaved").back()["ok"], true);
    EXPECT_FALSE(processor->unsavedChanges.load());
    EXPECT_EQ(document()["meta"], (json{{"title", "Tune"}}));
    EXPECT_EQ(unsavedSent(), false);

    // What the page says goes, both ways; a payload without the member says nothing
    // is unsaved.
    page("ql_unsaved", R"({"unsaved":true})");
    EXPECT_TRUE(processor->unsavedChanges.load());
    // A payload without the member sets the flag to false.
    page("ql_unsaved", "{}");
    EXPECT_FALSE(processor->unsavedChanges.load());
}

// Picking offers .quillorn and .json files, starting in the library. A cancel sends nothing; a
// file chosen from anywhere is read and sent with mode "choose" and no req.
TEST_F(EditorEvents, PickDialogSendsTheChosenFileWithoutRequestNumber) {
    page("ql_patchPick");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Choose a Quillorn patch");
    EXPECT_FALSE(dialogs[0].save);
    EXPECT_EQ(dialogs[0].patterns, "*.quillorn;*.json");
    EXPECT_EQ(dialogs[0].start, library);
    pendingDialog(juce::File());
    EXPECT_TRUE(sent.empty());

    const juce::File anywhere = scratch("picked").getChildFile("picked.json");
    anywhere.create();
    anywhere.replaceWithText("{\"blocks\":[]}");
    page("ql_patchPick");
    pendingDialog(anywhere);
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_patchFile"}));
    EXPECT_EQ(sent[0].payload, (json{{"text", "{\"blocks\":[]}"}, {"name", "picked"}, {"file", "picked.json"}, {"mode", "choose"}}));
    scratch("picked").deleteRecursively();
}

TEST_F(EditorEvents, ADialogAnsweredAfterTheEditorClosedDoesNothing) {
    page("ql_patchSave", R"({"req":1})");
    // The dialog callback is copied out before the editor is destroyed. Calling it afterwards must
    // neither crash nor send anything.
    auto done = pendingDialog;
    editor.reset();
    done(juce::File()); // no crash, nothing to send to
    SUCCEED();
}

TEST_F(EditorEvents, PatchApplyKeepsTheDocumentOnBadInput) {
    restore(*processor, kPatch);
    const json before = document();
    // Unparsable text, JSON that is not an object, a non-string patch member and payloads that are
    // not objects.
    const char* bad[] = {R"({"patch":"{"})", R"({"patch":"[]"})", R"({"patch":"3"})", R"({"patch":"null"})",
                         R"({"patch":7})", R"([])", R"("text")"};
    // Each must be ignored with no reply, and the document must stay equal to the one taken
    // before.
    for (const char* payload : bad) {
        sent.clear();
        page("ql_patchApply", payload);
        EXPECT_TRUE(sent.empty()) << payload;
        EXPECT_EQ(document(), before) << payload;
    }
}

// Patch text goes through the reader of every outside document: text nested past
// its bound is refused whole (it would be unrestorable once stored), and a placed
// patch that fits restores whole from the state saved afterwards.
TEST_F(EditorEvents, PatchApplyTakesOnlyWhatRestores) {
    restore(*processor, kPatch);
    const json before = document();
    // 600 levels of arrays, deeper than the reader is expected to take. In both open and place
    // modes the whole patch is refused and the document does not change.
    const std::string deep = std::string(600, '[') + "1" + std::string(600, ']');
    for (const char* mode : {"open", "place"}) {
        const std::string text = R"({"blocks":[{"id":"c","type":"source.noise","params":{"odd":)" + deep + "}}]}";
        page("ql_patchApply", json{{"patch", text}, {"mode", mode}}.dump());
        EXPECT_EQ(document(), before) << mode;
    }

    // Three levels fit. With no mode given the patch merges, making three blocks; saving,
    // restoring into a fresh processor and saving again must give identical text.
    const std::string fits = R"({"blocks":[{"id":"c","type":"source.noise","params":{"odd":[[[1]]]}}],)"
                             R"("labels":[{"id":"l","text":"placed"}]})";
    page("ql_patchApply", json{{"patch", fits}}.dump());
    EXPECT_EQ(document()["blocks"].size(), 3u);
    const std::string state = savedText(*processor);
    auto fresh = makeProcessor();
    restoreText(*fresh, state);
    EXPECT_EQ(savedText(*fresh), state);
}

TEST_F(EditorEvents, PatchApplyMergesUnlessAskedToOpen) {
    restore(*processor, kPatch);
    const std::string incoming = json{{"patch", R"({"blocks":[{"id":"c","type":"source.noise","x":3,"y":3}]})"}}.dump();
    // Without a mode the incoming block joins a and b.
    page("ql_patchApply", incoming);
    EXPECT_EQ(document()["blocks"].size(), 3u);
    json open = json::parse(incoming);
    open["mode"] = "open";
    // With mode "open" it replaces them, and the seed 3 is still there afterwards.
    page("ql_patchApply", open.dump());
    EXPECT_EQ(document()["blocks"].size(), 1u);
    EXPECT_EQ(document()["seed"], 3);
}

TEST_F(EditorEvents, GetAnswersFollowedSettingsAndLogsThem) {
    struct Case {
        const char* payload;
        json reply;
        const char* line;
    };
    // ql_get answers only known keys taken from a keys array. Unknown names, a keys member that is
    // not an array, and entries that are not strings all give an empty object, and each request
    // logs exactly one "values:" line with a key=1 or key=0 pair.
    const Case cases[] = {
        {R"({"keys":["usageStats","x"]})", {{"usageStats", true}}, "values: usageStats=1"},
        {R"({"keys":[]})", json::object(), "values: "},
        {R"({"keys":"usageStats"})", json::object(), "values: "},
        {R"({})", json::object(), "values: "},
        {R"({"keys":[1,null,{"a":1}]})", json::object(), "values: "},
    };
    for (const auto& c : cases) {
        LogCapture log;
        sent.clear();
        page("ql_get", c.payload);
        ASSERT_EQ(names(), (std::vector<std::string>{"ql_values"}));
        EXPECT_EQ(sent[0].payload, c.reply) << c.payload;
        EXPECT_EQ(log.lines(), (std::vector<std::string>{c.line})) << c.payload;
    }
    // Analytics off makes usageStats false; a payload without "on" switches it back on.
    page("ql_analytics", R"({"on":false})");
    LogCapture log;
    page("ql_get", R"({"keys":["usageStats"]})");
    EXPECT_EQ(of("ql_values").back(), (json{{"usageStats", false}}));
    EXPECT_TRUE(log.has("values: usageStats=0"));
    page("ql_analytics", R"({})");
    EXPECT_TRUE(plugin::telemetry::enabled());
}

// The page's frame rate is logged only under the diagnostics switch: a host's log
// keeps to starts, ends and faults.
TEST_F(EditorEvents, StatsLogLine) {
    {
        // Without QUILLORN_DIAGNOSTICS the stats event logs nothing.
        unsetenv("QUILLORN_DIAGNOSTICS");
        LogCapture quiet;
        page("ql_stats", R"({"fps":59.5,"snapshots":60,"w":1280,"h":800,"dpr":2})");
        EXPECT_TRUE(quiet.lines().empty());
    }
    setenv("QUILLORN_DIAGNOSTICS", "1", 1);
    struct Case {
        const char* payload;
        const char* line;
    };
    // Missing numbers print as 0 and a missing dpr as 1. A string fps is printed with its newline
    // replaced by '?' and its format specifiers printed literally, so a payload cannot split the
    // line or steer the formatting.
    const Case cases[] = {
        {R"({"fps":59.5,"snapshots":60,"w":1280,"h":800,"dpr":2})", "page: 59.5 fps, 60 snapshots/s (sent 0), 1280x800 @2"},
        {R"({"fps":60,"snapshots":58,"w":640,"h":400})", "page: 60 fps, 58 snapshots/s (sent 0), 640x400 @1"},
        {R"({})", "page: 0 fps, 0 snapshots/s (sent 0), 0x0 @1"},
        {R"({"fps":"a\nforged line","w":"%s%n"})", "page: a?forged line fps, 0 snapshots/s (sent 0), %s%nx0 @1"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        page("ql_stats", c.payload);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{c.line}));
    }
    LogCapture log;
    // A 500-character value is shortened so that the whole line stays under 150 characters.
    page("ql_stats", json{{"fps", std::string(500, 'x')}}.dump());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_LT(log.lines()[0].size(), 150u);

    // The send rate since the last report.
    clock += 1000.0;
    // Ten ticks, each with a changed snapshot; the report then shows 5 sent, so not every tick's
    // snapshot is counted as sent to the page.
    for (int i = 0; i < 10; ++i) {
        // A moving world: each picture differs from the one before.
        publish([i](plugin::Snapshot& s) {
            s.particleCount = 1;
            s.particles[0] = {static_cast<float>(i), 0.0f, 2.0f};
        });
        editor->tick();
    }
    // Another second passes before the report, so its count covers only these ticks.
    clock += 1000.0;
    LogCapture rate;
    page("ql_stats", R"({"fps":30})");
    EXPECT_EQ(rate.lines(), (std::vector<std::string>{"page: 30 fps, 0 snapshots/s (sent 5), 0x0 @1"}));
    unsetenv("QUILLORN_DIAGNOSTICS");
}

TEST_F(EditorEvents, ReadyWritesTheDiagnosticsFile) {
    const juce::File diag = scratch("diag.json");
    diag.deleteFile();
    // A published snapshot and a tick give snapshotSeq a value for the diagnostics file to report.
    publish([](plugin::Snapshot&) {});
    editor->tick();
    LogCapture log;
    page("ql_ready", R"({"blocks":2,"events":""})"); // no variable: no file
    EXPECT_FALSE(diag.exists());
    EXPECT_TRUE(log.has("page: ready, 2 blocks"));
    EXPECT_EQ(editor->pageBlocks, 2);

    // With the variable set, ready writes one line of JSON holding blocks, the current
    // snapshotSeq, and whether quillorn.wasm is among the resources.
    setenv("QUILLORN_DIAG_FILE", diag.getFullPathName().toRawUTF8(), 1);
    page("ql_ready", R"({"blocks":2,"events":""})");
    const std::string text = diag.loadFileAsString().toStdString();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const json d = json::parse(text);
    EXPECT_EQ(d["blocks"], 2);
    EXPECT_TRUE(d["snapshotSeq"].is_number_integer());
    EXPECT_EQ(d["snapshotSeq"], processor->snapshotSeq);
    // Whether the engine's WebAssembly build is among the resources.
    EXPECT_EQ(d["wasm"], QuillornEditor::resource("quillorn.wasm").has_value());

    // A ready event without blocks sets pageBlocks to -1.
    page("ql_ready", R"({})");
    EXPECT_EQ(editor->pageBlocks, -1);
    page("ql_supportSmoke", R"({"success":true})"); // without the smoke switch: nothing
    EXPECT_FALSE(json::parse(diag.loadFileAsString().toStdString()).contains("success"));
}

// Under the smoke switch, ready writes no file and only the smoke result is written, copied whole.
// The switch must be exactly "1": with "yes" nothing is written.
TEST_F(EditorEvents, WithTheSmokeSwitchOnlyTheSmokeResultIsWritten) {
    const juce::File diag = scratch("diag-smoke.json");
    diag.deleteFile();
    setenv("QUILLORN_DIAG_FILE", diag.getFullPathName().toRawUTF8(), 1);
    setenv("QUILLORN_SUPPORT_SMOKE", "1", 1);
    page("ql_ready", R"({"blocks":2})");
    EXPECT_FALSE(diag.exists());
    page("ql_supportSmoke", R"({"success":true,"status":"Report sent. Thank you!","id":"r1"})");
    EXPECT_EQ(json::parse(diag.loadFileAsString().toStdString()),
              (json{{"success", true}, {"status", "Report sent. Thank you!"}, {"id", "r1"}}));

    setenv("QUILLORN_SUPPORT_SMOKE", "yes", 1);
    diag.deleteFile();
    page("ql_supportSmoke", R"({"success":true})");
    EXPECT_FALSE(diag.exists());
}

// Each event must make exactly one recorded call with its arguments, where missing or wrongly
// typed members take defaults, or no call at all when the load id is unusable (a string, a
// negative number, or a ref that is not an object).
TEST_F(EditorEvents, SampleEventsHandOnTheirMembersWithDefaults) {
    struct Case {
        const char* event;
        const char* payload;
        const char* call; // "" when nothing is called
        json args;
    };
    const json none = json::object();
    // For useGenerated the second argument is the sample count. Strings that read as numbers are
    // converted, objects and null become 0, and the sample rate defaults to 44100; for reveal, the
    // string "8" reads as 8 while [8] gives 0.
    const Case cases[] = {
        {"ql_record", R"({"id":4})", "setRecording", {4, false, 0}},
        {"ql_record", R"({"id":4,"on":true,"stage":2})", "setRecording", {4, true, 2}},
        {"ql_sampleData", R"({"id":5})", "useGenerated", {5, 0, 44100.0, 0}},
        {"ql_sampleData", R"({"id":5,"data":[0.5,"0.25",{},null,1e300],"sampleRate":22050,"stage":1})", "useGenerated", {5, 5, 22050.0, 1}},
        {"ql_sampleData", R"({"data":"1,2"})", "useGenerated", {0, 0, 44100.0, 0}},
        {"ql_loadUrl", R"({"id":"x"})", "", nullptr},
        {"ql_loadUrl", R"({"id":3,"ref":[]})", "", nullptr},
        {"ql_loadUrl", R"({"id":-1})", "", nullptr},
        {"ql_loadUrl", R"({"id":3})", "loadFreesound", {3, none, none, 0.0, 0}},
        {"ql_loadUrl", R"({"id":3,"ref":{"id":9},"display":{"user":"u"},"maxSeconds":2.5,"stage":6})", "loadFreesound",
         {3, {{"id", 9}}, {{"user", "u"}}, 2.5, 6}},
        {"ql_pickFile", R"({"id":8,"stage":2})", "pickFile", {8, 2}},
        {"ql_pickFile", R"({})", "pickFile", {0, 0}},
        {"ql_reveal", R"({"id":"8"})", "revealSample", {8, 0}},
        {"ql_reveal", R"({"id":[8]})", "revealSample", {0, 0}},
        {"ql_sampleSave", R"({"id":9,"stage":3})", "saveUnsavedTake", {9, 3}},
        {"ql_sampleSave", R"({})", "saveUnsavedTake", {0, 0}},
    };
    for (const auto& c : cases) {
        calls.clear();
        page(c.event, c.payload);
        if (std::string(c.call).empty()) {
            EXPECT_TRUE(calls.empty()) << c.event << " " << c.payload;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << c.event << " " << c.payload;
        EXPECT_EQ(calls[0].first, c.call);
        EXPECT_EQ(calls[0].second, c.args) << c.event << " " << c.payload;
    }
    // Out-of-range values are clamped to ±FLT_MAX rather than becoming infinities.
    page("ql_sampleData", R"({"data":[0.5,"0.25",{},null,1e300,-1e300]})");
    EXPECT_EQ(generated, (std::vector<float>{0.5f, 0.25f, 0.0f, 0.0f, 3.4028234663852886e38f, -3.4028234663852886e38f}));
}

// One ql_sampleInfo is sent per entry of infos, in array order.
TEST_F(EditorEvents, SamplesHelloSendsEveryInfoInOrder) {
    infos = json::array({{{"id", 1}, {"key", "a"}}, {{"id", 2}, {"key", "b"}}});
    page("ql_samplesHello");
    ASSERT_EQ(names(), (std::vector<std::string>{"ql_sampleInfo", "ql_sampleInfo"}));
    EXPECT_EQ(sent[0].payload["key"], "a");
    EXPECT_EQ(sent[1].payload["key"], "b");
}

TEST_F(EditorEvents, ProcessorSettersGetTheirValues) {
    restore(*processor, kPatch);
    processor->setRateAndBufferSizeDetails(48000, 256);
    processor->prepareToPlay(48000, 256);
    // A missing mode sets 1, and 1e20 ends at 2, so the mode is held to a range whose top is 2.
    page("ql_powerMode", R"({"mode":2})");
    EXPECT_EQ(processor->powerMode.load(), 2);
    page("ql_powerMode", R"({})");
    EXPECT_EQ(processor->powerMode.load(), 1);
    page("ql_powerMode", R"({"mode":1e20})");
    EXPECT_EQ(processor->powerMode.load(), 2);

    page("ql_learnCC", R"({"slot":3})");
    EXPECT_EQ(processor->learnArmSlot.load(), 3);
    // A missing slot disarms learning by setting 0.
    page("ql_learnCC", R"({})");
    EXPECT_EQ(processor->learnArmSlot.load(), 0);

    page("ql_connectionOrder", R"({"order":[["a","b"]]})");
    EXPECT_EQ(document()["connectionOrder"], json::parse(R"([["a","b"]])"));
    // An object, a number, a missing member and a string that looks like an array each leave the
    // stored order unchanged.
    for (const char* odd : {R"({"order":{"a":"b"}})", R"({"order":3})", R"({})", R"({"order":"[]"})"}) {
        page("ql_connectionOrder", odd);
        EXPECT_EQ(document()["connectionOrder"], json::parse(R"([["a","b"]])")) << odd;
    }

    // The view is stored exactly as given, and labels replace the document's labels.
    page("ql_view", R"({"x":1.5,"y":-2,"zoom":2})");
    EXPECT_EQ(document()["view"], json::parse(R"({"x":1.5,"y":-2,"zoom":2})"));
    page("ql_labels", R"({"labels":[{"id":"l1","text":"Hi","x":0,"y":0}]})");
    EXPECT_EQ(document()["labels"][0]["text"], "Hi");

    // A command of type 0 carrying key "n" ends up as a block with id "n" in the document.
    page("ql_commands", R"({"commands":[{"type":0,"id":50,"blockType":8,"x":4,"y":4,"key":"n"}]})");
    const json doc = document();
    bool added = false;
    for (const auto& b : doc["blocks"]) added = added || b["id"] == "n";
    EXPECT_TRUE(added);
}

// No payload, of any shape, lets an exception out of a listener or ends the
// program; unknown names are ignored.
TEST_F(EditorEvents, OddPayloadsForEveryEvent) {
    restore(*processor, kPatch);
    // Non-object payloads, and an object in which every member a listener might read has the wrong
    // type.
    const char* payloads[] = {"null", "[]", "\"text\"", "5", "true", R"({"id":{},"stage":[],"req":"x","path":{},"url":[],
        "patch":{},"mode":3,"token":null,"data":{},"keys":{},"order":null,"commands":{"type":0},"labels":5,"macros":"m",
        "slot":-7,"on":"maybe","blocks":1e40,"fps":{},"key":[],"handle":{}})"};
    // Every registered listener gets every odd payload directly through dispatch, bypassing the
    // bridge. The two listeners that open dialogs are skipped, since those dialogs would stay
    // pending.
    for (const auto& [name, fn] : QuillornEditor::listenersFor(*editor)) {
        if (name.toString() == "ql_patchSave" || name.toString() == "ql_patchPick") continue; // dialogs: seen above
        for (const char* p : payloads) EXPECT_NO_THROW(editor->dispatch(name.toString(), juce::JSON::parse(p))) << name.toString() << p;
    }
    // Two more names are dispatched, one with an object payload and one with a void var.
    EXPECT_NO_THROW(editor->dispatch("ql_nativeApple", juce::JSON::parse(R"({"nonce":"n"})")));
    EXPECT_NO_THROW(editor->dispatch("ql_nativePasskey", juce::var()));
    // After all of this the document must still be a JSON object.
    EXPECT_TRUE(document().is_object());
}

// Arrays nested `levels` deep.
std::string nested(int levels) {
    // levels opening brackets then levels closing ones; nested(2) gives "[[]]".
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// Payloads from the page through the editor's own bridge, for every listener: one
// nested deeper than the bridge reads is dropped with a log line before any reader
// sees it, whatever hides its brackets; one at the bound reaches the listener, and
// whatever the listener keeps of it leaves a saved state that reads back.
TEST_F(EditorEvents, DeepPayloadsForEveryEvent) {
    restore(*processor, kPatch);
    std::mutex lock;
    std::vector<std::string> lines;
    // Collects log lines from any thread under the mutex; the sink returned here is put back at
    // the end.
    const auto previous = plugin::setLogSink([&](const juce::String& line) {
        std::lock_guard held(lock);
        lines.push_back(line.toStdString());
    });
    auto logged = [&](const std::string& line) {
        std::lock_guard held(lock);
        return std::count(lines.begin(), lines.end(), line);
    };

    // Counting the outer object as level one, nested(bound − 1) in a member reaches exactly bound.
    // The labels x sits under object, array and object, so nested(bound − 3) reaches the same
    // depth there.
    const int bound = plugin::maxPayloadDepth();
    struct Case {
        const char* what;
        std::string payload;
        bool dropped;
    };
    const Case cases[] = {
        {"50,000 open brackets", std::string(50000, '['), true},
        {"one level too deep", nested(bound + 1), true},
        {"deep objects", [] {
             // 2000 nested objects, each opened by {"a":, around a single 1.
             std::string s;
             for (int i = 0; i < 2000; ++i) s += "{\"a\":";
             return s + "1" + std::string(2000, '}');
         }(), true},
        // JUCE's reader takes single-quoted text, which hides the brackets after it
        // from a count that only knows double quotes: not JSON, so no payload.
        {"brackets behind a single quote", "['\"', " + std::string(50000, '[') + "]", false},
        {"brackets inside a string", "{\"id\":\"" + std::string(50000, '[') + "\"}", false},
        // At the bound, in every member the listeners hand on or keep.
        {"at the bound", "{\"zoom\":1,\"x\":" + nested(bound - 1) +
                             ",\"labels\":[{\"id\":\"l\",\"text\":\"t\",\"x\":" + nested(bound - 3) +
                             "}],\"order\":" + nested(bound - 1) + ",\"macros\":" + nested(bound - 1) +
                             ",\"commands\":" + nested(bound - 1) + ",\"data\":" + nested(bound - 1) +
                             ",\"keys\":" + nested(bound - 1) + ",\"ref\":" + nested(bound - 1) + "}",
         false},
    };
    // A real page socket into the editor's own bridge, so every payload passes the bridge's depth
    // measure before any listener sees it.
    Page page(editor->pageBridge().getResourceProviderRoot().toStdString());
    int marker = 0;
    setenv("QUILLORN_DIAGNOSTICS", "1", 1); // the page's frame reports are logged: they mark the steps
    for (const auto& [name, fn] : QuillornEditor::listenersFor(*editor)) {
        const std::string event = name.toString().toStdString();
        for (const Case& c : cases) {
            SCOPED_TRACE(event + ": " + c.what);
            // The drop line expected for this event; counting it before and after the send
            // isolates this one case.
            const std::string drop = "bridge: dropped " + event + ": nested deeper than " + std::to_string(bound) + " levels";
            const auto before = logged(drop);
            page.send(event + "\n" + c.payload);
            // Events are handled in order: once a marker after it is logged, it is done.
            const std::string mark = "page: " + std::to_string(++marker) + " fps";
            // Stats reports are handled after the event sent before them, so once this marker's
            // line appears, that event has been fully handled.
            page.send("ql_stats\n{\"fps\":" + std::to_string(marker) + "}");
            ASSERT_TRUE(pumpUntil([&] {
                std::lock_guard held(lock);
                return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(mark, 0) == 0; });
            }));
            EXPECT_EQ(logged(drop) - before, c.dropped ? 1 : 0);
            // Events that open the library's dialogs leave a callback pending; answering with an
            // empty File cancels it, so the next case starts clear.
            if (pendingDialog) pendingDialog({}); // the library's dialogs answer "cancelled"
        }
    }
    unsetenv("QUILLORN_DIAGNOSTICS");
    plugin::setLogSink(previous);

    // The document still saves and reads back whole.
    juce::MemoryBlock state;
    // After every listener has received the bound-depth payloads, the saved state must still parse
    // and load as a patch.
    processor->getStateInformation(state);
    json reread;
    std::string error;
    ASSERT_TRUE(patch::parseJson(std::string_view(static_cast<const char*>(state.getData()), state.getSize()), reread, error))
        << error;
    patch::Loaded loaded;
    EXPECT_TRUE(patch::load(reread, loaded, error)) << error;
}

// Before the standalone's menu replaces the patch, the page is asked as before Open
// and New; only its yes goes on, once, and later (what goes on may end the editor).
TEST_F(EditorEvents, AReplacementFromOutsideThePageAsksThePageFirst) {
    int went = 0;
    // askBeforeReplacing sends ql_askDiscard with a new req number, counting from 1. Only a yes
    // carrying the current number runs the action, once, and only after the listener has returned.
    const auto ask = [&] { editor->askBeforeReplacing("resetting to the default state", [&] { ++went; }); };
    const auto settle = [] { pumpUntil([] { return false; }, 50); };
    ask();
    ASSERT_EQ(of("ql_askDiscard").size(), 1u);
    EXPECT_EQ(of("ql_askDiscard")[0], (json{{"req", 1}, {"doing", "resetting to the default state"}}));
    // The Cancel ends question 1, so the yes that follows under the same number is ignored.
    page("ql_discardAnswer", R"({"req":1,"go":false})"); // Cancel
    page("ql_discardAnswer", R"({"req":1,"go":true})");  // nothing asked under that number any more
    settle();
    EXPECT_EQ(went, 0);

    ask();
    // A wrong number and a missing one are both ignored; this second question is number 2.
    page("ql_discardAnswer", R"({"req":7,"go":true})");
    page("ql_discardAnswer", R"({"go":true})");
    settle();
    EXPECT_EQ(went, 0);
    page("ql_discardAnswer", R"({"req":2,"go":true})");
    EXPECT_EQ(went, 0) << "not from inside the listener";
    settle();
    EXPECT_EQ(went, 1);

    // A page that starts again cannot answer the questions of the one before.
    ask();
    // A hello from a restarted page drops the pending question, so the answer for number 3 does
    // nothing.
    page("ql_hello");
    page("ql_discardAnswer", R"({"req":3,"go":true})");
    settle();
    EXPECT_EQ(went, 1);
}

// Without a page on screen the editor asks itself, and only while the patch holds
// unsaved changes: Cancel keeps everything, Discard goes on, Save goes on once the
// patch is in the library.
TEST_F(EditorEvents, WithoutAPageTheEditorAsksItself) {
    restore(*processor, kPatch);
    std::vector<juce::String> questions;
    std::function<void(int)> answer;
    // No web view and never on screen: questions go to askNatively and dialogs into the fixture's
    // list, so the test answers both by hand.
    QuillornEditor::Seams s;
    s.webView = false;
    s.onScreen = [] { return false; };
    s.dialog = [this](const QuillornEditor::FileDialog& d, QuillornEditor::DialogDone done) {
        dialogs.push_back(d);
        pendingDialog = std::move(done);
    };
    s.askNatively = [&](const juce::String& question, std::function<void(int)> answered) {
        questions.push_back(question);
        answer = std::move(answered);
    };
    editor = std::make_unique<QuillornEditor>(*processor, std::move(s));
    int went = 0;
    const auto ask = [&] { editor->askBeforeReplacing("resetting to the default state", [&] { ++went; }); };
    const auto settle = [] { pumpUntil([] { return false; }, 50); };

    // With no unsaved changes the action runs without a question.
    ask(); // nothing unsaved: nothing to ask
    settle();
    EXPECT_EQ(went, 1);
    EXPECT_TRUE(questions.empty());

    processor->setUnsaved(true);
    ask();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "This patch has changes that are not saved. Save them before resetting to the default state?");
    // Answers are indices: 0 cancels, 2 discards and goes on, and 1 opens the save dialog first.
    answer(0);
    settle();
    EXPECT_EQ(went, 1);
    ask();
    answer(2);
    settle();
    EXPECT_EQ(went, 2);

    // Save: the library's dialog, cancelled (nothing goes), then chosen.
    ask();
    answer(1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Save a Quillorn patch");
    // std::exchange clears pendingDialog before the callback runs. An empty File cancels the save,
    // so the action does not run.
    std::exchange(pendingDialog, nullptr)(juce::File());
    settle();
    EXPECT_EQ(went, 2);
    ask();
    answer(1);
    const auto file = library.getChildFile("Kept.quillorn");
    // Choosing a file writes the patch, clears the unsaved flag and only then runs the action.
    std::exchange(pendingDialog, nullptr)(file);
    settle();
    EXPECT_EQ(went, 3);
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_FALSE(processor->unsavedChanges.load());
}

} // namespace
} // namespace quillorn::test
