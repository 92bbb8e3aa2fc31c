// The standalone application Quillorn: JUCE's standalone application with our
// window, which offers the audio input, and a graceful quit on SIGINT and SIGTERM.
//
// The settings file is the one JUCE's own standalone application keeps
// (~/.config/Quillorn.settings): the device setup, the window's place and the
// processor's state. The state is saved there whenever the application quits:
// by its window's close button, by the desktop, or by a signal.
#include "QuitSignals.h"
#include "StandaloneWindow.h"
#include "SystemLog.h"

#include <csignal>
#include <memory>

namespace quillorn::plugin {
namespace {

class QuillornApp final : public juce::JUCEApplication {
public:
    QuillornApp() {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        settings.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override {
        window = std::make_unique<StandaloneWindow>(getApplicationName(), settings.getUserSettings());
        window->setVisible(true);
        quitSignals = std::make_unique<QuitSignals>([this](int signal) {
            systemLog(juce::String("instrument: quitting on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
            systemRequestedQuit();
        });
    }

    void shutdown() override {
        quitSignals.reset();
        window.reset();
        settings.saveIfNeeded();
    }

    // A quit asked for by the desktop, a signal or the window: the processor's state
    // goes to the settings first, open dialogs close, then the application ends.
    void systemRequestedQuit() override {
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents()) {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    juce::ApplicationProperties settings;
    std::unique_ptr<StandaloneWindow> window;
    std::unique_ptr<QuitSignals> quitSignals;
};

} // namespace
} // namespace quillorn::plugin

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() {
    return new quillorn::plugin::QuillornApp();
}
