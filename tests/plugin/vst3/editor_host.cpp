// A small desktop host for the effect's VST3 bundle: loads it through JUCE's VST3
// hosting, opens its editor in a window of its own (the plug-in's view embedded as
// every Linux host embeds it) and runs the message loop until an interrupt or the
// given number of seconds. Then it closes the editor and the plug-in and exits 0.
//
//   quillorn_vst3_editor_host <bundle> [seconds]
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted = true; }

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: quillorn_vst3_editor_host <bundle> [seconds]\n", stderr);
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    juce::ScopedJuceInitialiser_GUI gui;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, argv[1]);
    if (found.isEmpty()) {
        std::fprintf(stderr, "host: no plug-in in %s\n", argv[1]);
        return 1;
    }
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "host: %s\n", error.toRawUTF8());
        return 1;
    }
    plugin->prepareToPlay(48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    if (editor == nullptr) {
        std::fputs("host: no editor\n", stderr);
        return 1;
    }
    {
        juce::DocumentWindow window(plugin->getName(), juce::Colours::black, 0);
        window.setContentNonOwned(editor.get(), true);
        window.setVisible(true);
        std::fprintf(stderr, "host: %s's editor shown\n", plugin->getName().toRawUTF8());
        for (int tenths = 0; tenths < seconds * 10 && !interrupted; ++tenths)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        window.clearContentComponent();
    }
    plugin->editorBeingDeleted(editor.get());
    editor.reset();
    plugin->releaseResources();
    plugin.reset();
    std::fputs("host: closed\n", stderr);
    return 0;
}
