// A small desktop host for the effect's VST3 bundle: loads it through JUCE's VST3
// hosting, opens its editor in a window of its own (the plug-in's view embedded as
// every Linux host embeds it) and runs the message loop until an interrupt or the
// given number of seconds. Then it closes the editor and the plug-in and exits 0.
//
//   quillorn_vst3_editor_host [--gtk2] [--probe N] [--patch FILE] [--patch-out FILE] <bundle> [seconds]
//
// --gtk2          GTK 2 is loaded and started before the plug-in, as in Ardour (a
//                 GTK 2 program): GTK 3 must then never start in this process, and
//                 GDK's X error handler, which ends the program on any X error (a
//                 request on a window that is gone, say), is the process's.
// --probe N       N editors are created and dropped unshown before the one shown,
//                 as hosts probe editors; each line "host: probed" is printed after
//                 its drop.
// --patch FILE    the plug-in's state is the patch document in FILE before its
//                 editor opens (a patch that moves, say)
// --patch-out F   the patch document the plug-in holds at the end is written to F
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted = true; }

// The process's X error handler, read and put back (Xlib keeps one for the whole
// process): in a GTK 2 host it is GDK's.
bool gdkHandlesXErrors() {
    using SetHandler = XErrorHandler (*)(XErrorHandler);
    auto set = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, "XSetErrorHandler"));
    if (set == nullptr) return false;
    const XErrorHandler current = set(nullptr);
    set(current);
    Dl_info where{};
    return current != nullptr && dladdr(reinterpret_cast<void*>(current), &where) != 0 && where.dli_fname != nullptr &&
           std::strstr(where.dli_fname, "libgdk-x11-2.0") != nullptr;
}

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
    if (!gdkHandlesXErrors()) {
        std::fputs("host: GDK's X error handler is not the process's\n", stderr);
        return false;
    }
    std::fputs("host: GTK 2 started, GDK handles X errors\n", stderr);
    return true;
}

// The plug-in's component state as JUCE's VST3 hosting keeps it (base 64 inside
// its XML), and the patch document at its start: the processor's state is the
// patch, and the bytes JUCE's wrapper appends begin with a NUL.
juce::MemoryBlock componentState(juce::AudioPluginInstance& plugin, std::unique_ptr<juce::XmlElement>& xml) {
    juce::MemoryBlock state, component;
    plugin.getStateInformation(state);
    xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    if (xml != nullptr)
        if (auto* e = xml->getChildByName("IComponent")) component.fromBase64Encoding(e->getAllSubText());
    return component;
}

std::size_t patchEnd(const juce::MemoryBlock& component) {
    const auto* bytes = static_cast<const char*>(component.getData());
    const auto* nul = static_cast<const char*>(std::memchr(bytes, 0, component.getSize()));
    return nul != nullptr ? static_cast<std::size_t>(nul - bytes) : component.getSize();
}

bool usePatch(juce::AudioPluginInstance& plugin, const juce::File& file) {
    std::unique_ptr<juce::XmlElement> xml;
    const auto component = componentState(plugin, xml);
    auto* e = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
    const juce::String patch = file.loadFileAsString();
    if (e == nullptr || patch.isEmpty()) return false;
    juce::MemoryBlock replaced(patch.toRawUTF8(), patch.getNumBytesAsUTF8());
    const std::size_t end = patchEnd(component);
    replaced.append(static_cast<const char*>(component.getData()) + end, component.getSize() - end);
    e->deleteAllTextElements();
    e->addTextElement(replaced.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(*xml, state);
    plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    return true;
}

bool writePatch(juce::AudioPluginInstance& plugin, const juce::File& file) {
    std::unique_ptr<juce::XmlElement> xml;
    const auto component = componentState(plugin, xml);
    return component.getSize() > 0 &&
           file.replaceWithText(juce::String::fromUTF8(static_cast<const char*>(component.getData()),
                                                       static_cast<int>(patchEnd(component))));
}

} // namespace

int main(int argc, char** argv) {
    bool gtk2 = false;
    int probes = 0;
    const char* patchIn = nullptr;
    const char* patchOut = nullptr;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--gtk2") == 0) {
            gtk2 = true;
        } else if (std::strcmp(argv[first], "--probe") == 0 && first + 1 < argc) {
            probes = std::atoi(argv[++first]);
        } else if (std::strcmp(argv[first], "--patch") == 0 && first + 1 < argc) {
            patchIn = argv[++first];
        } else if (std::strcmp(argv[first], "--patch-out") == 0 && first + 1 < argc) {
            patchOut = argv[++first];
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fputs("usage: quillorn_vst3_editor_host [--gtk2] [--probe N] [--patch FILE] [--patch-out FILE] <bundle> "
                   "[seconds]\n",
                   stderr);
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
    if (patchIn != nullptr && !usePatch(*plugin, juce::File(juce::String::fromUTF8(patchIn)))) {
        std::fprintf(stderr, "host: the patch %s was not taken\n", patchIn);
        return 1;
    }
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
    if (patchOut != nullptr && !writePatch(*plugin, juce::File(juce::String::fromUTF8(patchOut))))
        std::fprintf(stderr, "host: the patch could not be written to %s\n", patchOut);
    plugin->releaseResources();
    plugin.reset();
    std::fputs("host: closed\n", stderr);
    return 0;
}
