// PageView: the page's web view inside the editor.
//
// The page is drawn by the web view program (quillorn-webview, WebViewProcess)
// into an X window of its own, which the program moves into a window this view
// makes for it (its surface) and keeps at that window's size. This process never
// acts on the program's window: when the program ends, however it ends, the X
// server removes that window and nothing of it is left for the host's process to
// touch; the view then drops its own windows.
//
// The program's life:
//   - it starts when the view first shows on screen, so an editor that a host
//     creates and drops unshown (hosts probe editors) starts nothing;
//   - while the editor is off screen (its window unmapped, its host's window
//     hidden, minimised, or covered whole by other windows, as the program hears
//     from the X server) the program hides the page, which then draws nothing,
//     and the editor sends no snapshots; back on screen the page shows at once;
//   - unmapped for kHiddenEndMs, the program ends and gives its memory back; back
//     on screen, it starts again and the page loads afresh (the patch lives in
//     the processor: nothing of the user's work is lost). A covered editor keeps
//     its program: only the program hears when it is uncovered;
//   - ended by itself (a crash, a kill) or unable to start, the view says so in
//     place of the page and starts it again once the editor is shown again, or
//     when the notice is clicked: never by itself, so a program that cannot live
//     is not started over and over;
//   - a page that lost its connection to the editor (the page reconnects by
//     itself, as when WebKit's network process ends) and has not got it back
//     after kReconnectWaitMs on screen is started afresh with its program, once
//     for each time it had connected.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace quillorn::plugin {

class WebViewProcess;

class PageView : public juce::Component {
public:
    // The window the program shows the page in.
    class Surface {
    public:
        virtual ~Surface() = default;
        // Its X window id; 0 when it could not be made.
        virtual uint32_t window() const = 0;
    };

    // How long the program may stay hidden before it ends (ms).
    static constexpr double kHiddenEndMs = 5.0 * 60.0 * 1000.0;
    // How often the view looks whether it is on screen (ms): one round trip to
    // the X server each time.
    static constexpr double kLookEveryMs = 100.0;
    // How long a page on screen may be without its connection before its program
    // starts again (ms).
    static constexpr double kReconnectWaitMs = 5000.0;

    struct Options {
        juce::String origin;  // the page server's root: the view goes nowhere else
        juce::String program; // the web view program
        // Makes the surface, inside the view; default: an X window in a
        // juce::XEmbedComponent (tests give a stand-in).
        std::function<std::unique_ptr<Surface>(PageView&)> surface;
        // Whether the view's window is there to be seen; default: it is showing in
        // JUCE's terms and the editor's native window and every window around it
        // are mapped (a host that hides its window, or a minimised one, unmaps them
        // unknown to JUCE). Covered whole by other windows, as the program says,
        // it is off screen all the same.
        std::function<bool(PageView&)> onScreen;
        double hiddenEndMs = kHiddenEndMs;
        double reconnectWaitMs = kReconnectWaitMs;
        std::function<void(const juce::String&)> outside; // an address the view refused to show
        std::function<void(const juce::String&)> log;     // one line for the log (default systemLog)
        juce::String logPrefix;                           // e.g. "instrument editor: "
    };

    explicit PageView(Options options);
    ~PageView() override;

    void goToURL(const juce::String& url);

    // Follows whether the view is on screen and runs the program's life; the
    // editor calls it on every frame tick, with the time in ms.
    void update(double nowMs);

    // Starts the program again after it ended (the notice was clicked).
    void restart(double nowMs);

    // Follows whether the page holds its connection to the editor; the editor
    // calls it on every frame tick, after update.
    void followConnection(bool connected, double nowMs);

    // Whether the page is on screen as last seen (hidden or covered: no snapshots).
    bool onScreen() const { return shown; }
    // Whether the program last said that other windows cover the editor's whole.
    bool covered() const { return coveredWhole; }
    bool running() const;
    pid_t pid() const;
    // What is shown in place of the page; empty while the page shows.
    const juce::String& notice() const { return noticeText; }

    void resized() override;
    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    bool lookMapped();
    void start(double nowMs);
    void stop();
    void ended(const juce::String& why);
    void say(const juce::String& line) const;

    Options options;
    juce::String address;
    std::unique_ptr<Surface> surface;
    std::unique_ptr<WebViewProcess> process;
    bool mapped = false;         // the view's window there to be seen at the last look
    bool coveredWhole = false;   // covered by other windows, as the program last said
    bool shown = false;          // on screen: mapped and not covered
    bool failed = false;         // ended by itself or could not start: the notice shows
    double lastLookMs = -1.0e300;
    double unmappedSinceMs = 0.0;
    bool pageLinked = false;     // the page of this program has connected
    double unlinkedSinceMs = -1.0; // when it lost the connection; -1 while it holds it
    juce::String noticeText;
    double lastNowMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE(PageView)
};

} // namespace quillorn::plugin
