// The page's events: random event names and payloads into the editor's listener
// table, as the bridge hands them over (the payload text measured and read by
// readPagePayload: text too deep or too long dropped, text that does not parse
// giving no payload), against a prepared processor. Nothing may throw, crash or
// trip a sanitizer, and the document must stay one the loader takes.
//
// Input: the first byte picks the event (the registered names, then a few that are
// not registered), the rest is the payload text.
#include "fuzz_checks.h"
#include "processor_fixture.h"

#include "AccountStore.h"
#include "PluginEditor.h"
#include "WebBridge.h"
#include "plugin/support/memory_secrets.h"
#include "plugin/support/page_drop.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quillorn;

struct EditorFixture {
    EditorFixture() : processor(fuzz::ProcessorFixture::get().processor()) {
        // This editor shows no window; without DISPLAY JUCE would still connect to
        // ":0.0", which may be another program's X server that ends meanwhile.
        setenv("DISPLAY", "no-display:", 1);
        setenv("QUILLORN_NO_TELEMETRY", "1", 1);
        unsetenv("QUILLORN_DIAG_FILE");
        unsetenv("QUILLORN_SUPPORT_SMOKE");
        plugin::account::useStore(&secrets);
        const juce::File scratch("/tmp/quillorn-fuzz-editor");
        scratch.createDirectory();
        plugin::QuillornEditor::Seams s;
        s.webView = false;
        s.now = [this] { return clock; };
        s.windowHasKeys = [this] { return (++turns & 1) != 0; };
        s.launch = [](const juce::String&) { return true; };
        // Dialogs answer at once: cancelled, or a file in the scratch folder.
        s.dialog = [this, scratch](const plugin::QuillornEditor::FileDialog&, plugin::QuillornEditor::DialogDone done) {
            done((++turns & 2) != 0 ? scratch.getChildFile("saved.quillorn") : juce::File());
        };
        s.samples = [](plugin::QuillornProcessor&) { return plugin::QuillornEditor::SampleCalls{}; };
        s.dropFolder = scratch.getChildFile("Dropped");
        s.maxDropBytes = 1 << 16;
        s.sent = [](const std::string&, const std::string&) {};
        editor = std::make_unique<plugin::QuillornEditor>(processor, std::move(s));
        for (const auto& [name, fn] : plugin::QuillornEditor::listenersFor(*editor)) names.add(name.toString());
        names.add("ql_nativeApple");
        names.add("ql_nativePasskey");
        names.add("");
        names.add("__focus");
    }

    plugin::QuillornProcessor& processor;
    test::MemorySecrets secrets;
    double clock = 1000.0;
    unsigned turns = 0;
    std::unique_ptr<plugin::QuillornEditor> editor;
    juce::StringArray names;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto& fixture = fuzz::ProcessorFixture::get();
    static EditorFixture editor;
    static int runs = 0;
    if (++runs % 256 == 0) fixture.reset();

    const juce::String name = editor.names[data[0] % editor.names.size()];
    // The page's text arrives as UTF-8 (the bridge's WebSocket checks it).
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    if (!juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(size - 1))) return 0;
    const juce::String text = juce::String::fromUTF8(bytes, static_cast<int>(size - 1));
    std::string why;
    if (const auto payload = plugin::readPagePayload(std::string_view(bytes, size - 1), why))
        editor.editor->dispatch(name, *payload);

    // A frame, a drop posted by the page with the same bytes, and audio.
    editor.clock += 17.0;
    editor.editor->displayRefreshed();
    if (data[0] & 0x80)
        test::dropFromPage(*editor.editor, text.substring(0, 40) + ".wav", static_cast<int>(data[0]), 3, data, size);
    fixture.renderBlock();

    std::string error;
    patch::Loaded loaded;
    QUILLORN_FUZZ_CHECK(patch::load(fixture.processor().patchDoc, loaded, error));
    // What the listeners kept of a payload still reads back as a saved document.
    nlohmann::json reread;
    QUILLORN_FUZZ_CHECK(patch::parseJson(fixture.processor().patchJson(), reread, error));
    return 0;
}
