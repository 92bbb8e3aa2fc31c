// The standalone application Quillorn: JUCE's standalone application with our
// window, which offers the audio input, and a session that survives every ending
// short of SIGKILL.
//
// The settings file is the one JUCE's own standalone application keeps
// (~/.config/Quillorn.settings, settingsfile): the device setup, the window's place
// and the processor's state, written whole through the checked writer
// (StandaloneSession). The session is saved
//  - a few seconds after each change, so that a killed program or a power cut
//    loses at most those seconds;
//  - whenever the application quits: by its window's close button, by the desktop,
//    or by SIGINT, SIGTERM or SIGHUP (QuitSignals);
//  - when its X display goes away (DisplayLoss), just before the program ends.
#include "DisplayLoss.h"
#include "PluginProcessor.h"
#include "QuitSignals.h"
#include "SettingsFile.h"
#include "StandaloneSession.h"
#include "StandaloneWindow.h"
#include "SystemLog.h"

#include <csignal>
#include <memory>

namespace quillorn::plugin {
namespace {

class QuillornApp final : public juce::JUCEApplication {
public:
    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override {
        // A closed pipe is a failed write, not an end: with the terminal gone, a
        // log line on the way out would otherwise end the program before it saves.
        ::signal(SIGPIPE, SIG_IGN);
        settings = settingsfile::open(settingsfile::defaultFile());
        window = std::make_unique<StandaloneWindow>(getApplicationName(), settings.get(), [this] {
            if (session != nullptr) session->settingsChanged();
        });
        window->setVisible(true);
        session = std::make_unique<StandaloneSession>(
            *settings, StandaloneSession::Calls{
                           [this] { // nothing once the window is going: shutdown stored it first
                               if (window != nullptr) window->pluginHolder->savePluginState();
                           },
                           [this] { return processor() != nullptr ? processor()->sessionEdits.load() : uint64_t{0}; },
                           [this](const juce::String& failure) {
                               if (auto* p = processor()) p->sessionNotSaved = failure;
                           }});
        quitSignals = std::make_unique<QuitSignals>([this](int signal) {
            systemLog(juce::String("instrument: quitting on ") + QuitSignals::nameOf(signal));
            systemRequestedQuit();
        });
        // The window opened the display: JUCE's handler is in place.
        displayLoss = std::make_unique<DisplayLoss>([this] {
            systemLog("instrument: the display went away, saving the session before the end");
            session->save(StandaloneSession::Occasion::displayLost);
        });
    }

    void shutdown() override {
        quitSignals.reset();
        if (window != nullptr) window->pluginHolder->savePluginState();
        // The window's place and the device setup go into the settings as it closes.
        window.reset();
        if (session != nullptr) session->save(StandaloneSession::Occasion::quit);
        displayLoss.reset();
        session.reset();
    }

    // A quit asked for by the desktop, a signal or the window: the session is saved
    // first, open dialogs close, then the application ends.
    void systemRequestedQuit() override {
        if (window != nullptr)
            session->save(StandaloneSession::Occasion::quit);
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents()) {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    QuillornProcessor* processor() const {
        return window != nullptr ? dynamic_cast<QuillornProcessor*>(window->getAudioProcessor()) : nullptr;
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<StandaloneWindow> window;
    std::unique_ptr<StandaloneSession> session;
    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<DisplayLoss> displayLoss;
};

} // namespace
} // namespace quillorn::plugin

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() {
    return new quillorn::plugin::QuillornApp();
}
