// A small desktop host for the effect's VST3 bundle: loads it through JUCE's VST3
// hosting, opens its editor in a window of its own (the plug-in's view embedded as
// every Linux host embeds it) and runs the message loop until an interrupt or the
// given number of seconds. Then it closes the editor and the plug-in and exits 0.
//
//   quillorn_vst3_editor_host [--gtk2] [--probe N] <bundle> [seconds]
//
// --gtk2     GTK 2 is loaded and started before the plug-in, as in Ardour (a GTK 2
//            program): GTK 3 must then never start in this process.
// --probe N  N editors are created and dropped unshown before the one shown, as
//            hosts probe editors; each line "host: probed" is printed after its drop.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted = true; }

// GTK 2 in this process as a GTK 2 host has it: its symbols global, started.
bool startGtk2() {
    void* gtk = dlopen("libgtk-x11-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (gtk == nullptr) {
        std::fprintf(stderr, "host: no GTK 2: %s\n", dlerror());
        return false;
    }
    using InitCheck = int (*)(int*, char***);
    auto init = reinterpret_cast<InitCheck>(dlsym(gtk, "gtk_init_check"));
    if (init == nullptr || init(nullptr, nullptr) == 0) {
        std::fputs("host: GTK 2 did not start\n", stderr);
        return false;
    }
    std::fputs("host: GTK 2 started\n", stderr);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool gtk2 = false;
    int probes = 0;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--gtk2") == 0) {
            gtk2 = true;
        } else if (std::strcmp(argv[first], "--probe") == 0 && first + 1 < argc) {
            probes = std::atoi(argv[++first]);
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fputs("usage: quillorn_vst3_editor_host [--gtk2] [--probe N] <bundle> [seconds]\n", stderr);
        return 2;
    }
    const char* bundle = argv[first];
    const int seconds = first + 1 < argc ? std::atoi(argv[first + 1]) : 60;
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    if (gtk2 && !startGtk2()) return 1;
    juce::ScopedJuceInitialiser_GUI gui;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle);
    if (found.isEmpty()) {
        std::fprintf(stderr, "host: no plug-in in %s\n", bundle);
        return 1;
    }
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "host: %s\n", error.toRawUTF8());
        return 1;
    }
    plugin->prepareToPlay(48000.0, 512);
    for (int p = 0; p < probes; ++p) {
        const double start = juce::Time::getMillisecondCounterHiRes();
        std::unique_ptr<juce::AudioProcessorEditor> probe(plugin->createEditorIfNeeded());
        const double made = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        const double dropStart = juce::Time::getMillisecondCounterHiRes();
        plugin->editorBeingDeleted(probe.get());
        probe.reset();
        const double dropped = juce::Time::getMillisecondCounterHiRes();
        std::fprintf(stderr, "host: probed (created in %.1f ms, dropped in %.1f ms)\n", made - start,
                     dropped - dropStart);
    }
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
