// The X11 side of the page's view: JUCE's window system, reached through its own
// X11 headers, and the program's life.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "PageView.h"

#include "SystemLog.h"
#include "WebViewProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cmath>

namespace quillorn::plugin {
namespace {

// The page's background (its --bg), shown in the surface until the page draws.
constexpr unsigned long kBackgroundPixel = 0x14161c;

// The surface on X11: a window of this process inside a juce::XEmbedComponent.
// JUCE keeps the XEmbedComponent's own window inside the editor's native window,
// at the view's bounds, through every change of window (peer) and scale; it adopts
// this window as its client (it appears inside its own), so it sizes and maps it
// too. Every request here and in JUCE's component is on windows of this process,
// which live exactly as long as this object.
class EmbeddedWindow final : public PageView::Surface {
public:
    explicit EmbeddedWindow(juce::Component& view) : slot(false /* keys: the program takes its own */, true) {
        slot.setBounds(view.getLocalBounds().withSize(std::max(1, view.getWidth()), std::max(1, view.getHeight())));
        // Sized before it is added: JUCE moves its window to the component's
        // bounds at once, and an empty size is an X error.
        view.addAndMakeVisible(slot);
        display = juce::XWindowSystem::getInstance()->getDisplay();
        if (display == nullptr) return;
        double scale = 1.0;
        if (auto* peer = view.getPeer()) scale = peer->getPlatformScaleFactor();
        const auto width = static_cast<unsigned int>(std::max(1.0, std::round(view.getWidth() * scale)));
        const auto height = static_cast<unsigned int>(std::max(1.0, std::round(view.getHeight() * scale)));
        auto* x = juce::X11Symbols::getInstance();
        juce::XWindowSystemUtilities::ScopedXLock lock;
        XSetWindowAttributes attributes{};
        attributes.background_pixel = kBackgroundPixel;
        attributes.border_pixel = 0;
        id = x->xCreateWindow(display, static_cast<::Window>(slot.getHostWindowID()), 0, 0, width, height, 0,
                              CopyFromParent, InputOutput, nullptr, CWBackPixel | CWBorderPixel, &attributes);
        // The program acts on it from its own connection: it must exist first.
        x->xSync(display, False);
    }

    ~EmbeddedWindow() override {
        // JUCE lets go of the window first (it reparents an adopted client to the
        // root), then it goes, then JUCE's own window with the component.
        slot.removeClient();
        if (id != 0) {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            auto* x = juce::X11Symbols::getInstance();
            x->xDestroyWindow(display, id);
            x->xSync(display, False);
        }
        if (auto* parent = slot.getParentComponent()) parent->removeChildComponent(&slot);
    }

    uint32_t window() const override { return static_cast<uint32_t>(id); }

private:
    juce::XEmbedComponent slot;
    ::Display* display = nullptr;
    ::Window id = 0;
};

// Whether the editor's native window can be seen: mapped, and every window around
// it mapped. One request on JUCE's own window, which lives as long as its peer.
bool viewable(juce::ComponentPeer& peer) {
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr) return true;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    const auto window = reinterpret_cast<::Window>(peer.getNativeHandle());
    if (window == 0 || juce::X11Symbols::getInstance()->xGetWindowAttributes(display, window, &attributes) == 0)
        return true;
    return attributes.map_state == IsViewable;
}

juce::String minutes(double ms) {
    return juce::String(ms / 60000.0, 1) + " min";
}

} // namespace

PageView::PageView(Options optionsIn) : options(std::move(optionsIn)) {
    setOpaque(true);
}

PageView::~PageView() {
    stop();
}

bool PageView::running() const {
    return process != nullptr && process->running();
}

pid_t PageView::pid() const {
    return process != nullptr ? process->pid() : -1;
}

void PageView::say(const juce::String& line) const {
    if (options.log)
        options.log(options.logPrefix + line);
    else
        systemLog(options.logPrefix + line);
}

void PageView::goToURL(const juce::String& url) {
    address = url;
    if (process != nullptr) process->send(webview::Kind::Load, address.toStdString());
}

bool PageView::lookMapped() {
    if (options.onScreen) return options.onScreen(*this);
    auto* peer = getPeer();
    return isShowing() && peer != nullptr && viewable(*peer);
}

void PageView::update(double nowMs) {
    lastNowMs = nowMs;
    if (nowMs - lastLookMs >= kLookEveryMs) {
        lastLookMs = nowMs;
        const bool was = mapped;
        mapped = lookMapped();
        if (was && !mapped) unmappedSinceMs = nowMs;
        // Shown again with no program to say otherwise: not known to be covered.
        if (!was && mapped && process == nullptr) coveredWhole = false;
    }
    const bool on = mapped && !coveredWhole;
    if (on != shown) {
        shown = on;
        if (on) {
            if (process != nullptr) {
                process->send(webview::Kind::Show, {});
                say("page on screen");
            } else {
                // Not started yet, ended while hidden, or ended by itself and
                // the editor now shown again: only a view coming on screen
                // starts it, never one that stays there.
                start(nowMs);
            }
        } else if (process != nullptr) {
            process->send(webview::Kind::Hide, {});
            say(mapped ? "page off screen (covered)" : "page off screen");
        }
    }
    if (process != nullptr && !mapped && nowMs - unmappedSinceMs >= options.hiddenEndMs) {
        stop();
        say("web view ended after " + minutes(options.hiddenEndMs) + " off screen; it starts again when shown");
    }
}

void PageView::restart(double nowMs) {
    if (!failed) return;
    failed = false;
    mapped = lookMapped();
    if (mapped) {
        shown = true;
        start(nowMs);
    }
}

void PageView::followConnection(bool connected, double nowMs) {
    if (process == nullptr || connected) {
        pageLinked = pageLinked || (process != nullptr && connected);
        unlinkedSinceMs = -1.0;
        return;
    }
    if (!pageLinked) return; // still starting, or started afresh and not yet connected
    if (unlinkedSinceMs < 0.0) unlinkedSinceMs = nowMs;
    if (!shown || nowMs - unlinkedSinceMs < options.reconnectWaitMs) return;
    say("page without its connection for " + juce::String(options.reconnectWaitMs / 1000.0, 1) +
        " s; the web view starts again");
    stop();
    start(nowMs);
}

void PageView::start(double nowMs) {
    failed = false;
    pageLinked = false;
    unlinkedSinceMs = -1.0;
    coveredWhole = false; // the new program says so when it is
    noticeText.clear();
    repaint();

    surface = options.surface ? options.surface(*this) : std::make_unique<EmbeddedWindow>(*this);
    if (surface == nullptr || surface->window() == 0) {
        ended("the page's window could not be made");
        return;
    }
    juce::Component::SafePointer<PageView> safe(this);
    WebViewProcess::Callbacks callbacks;
    callbacks.outside = [safe](const std::string& url) {
        if (safe != nullptr && safe->options.outside) safe->options.outside(juce::String::fromUTF8(url.c_str()));
    };
    callbacks.problem = [safe](const std::string& text) {
        if (safe != nullptr) safe->say("web view: " + juce::String::fromUTF8(text.c_str()));
    };
    callbacks.ended = [safe] {
        if (safe != nullptr) safe->ended({});
    };
    callbacks.covered = [safe](bool covered) {
        if (safe != nullptr) safe->coveredWhole = covered;
    };
    std::string error;
    process = WebViewProcess::start(options.program.toStdString(), std::move(callbacks), error);
    if (process == nullptr) {
        ended(juce::String::fromUTF8(error.c_str()));
        return;
    }
    unmappedSinceMs = nowMs;
    say("web view started (" + juce::String(WebViewProcess::kProgramName) + ", pid " + juce::String(process->pid()) + ")");
    process->send(webview::Kind::Origin, options.origin.toStdString());
    process->send(webview::Kind::Parent, std::to_string(surface->window()));
    if (!shown) process->send(webview::Kind::Hide, {});
    if (address.isNotEmpty()) process->send(webview::Kind::Load, address.toStdString());
}

void PageView::stop() {
    // The program first (it ends at once when its socket closes, and is reaped),
    // then the windows: the program's window never outlives the one it is in.
    process.reset();
    surface.reset();
}

// The program ended by itself (why empty) or could not start (why says why). The
// host's process makes no request on the program's window: it only drops its own.
void PageView::ended(const juce::String& why) {
    // (WebViewProcess allows this from inside its own callback.)
    stop();
    failed = true;
    if (why.isEmpty()) {
        noticeText = "The page ended.\nClick here, or hide and show the editor, to start it again.";
        say("web view ended by itself; the page ended");
    } else {
        noticeText = "The page cannot be shown: " + why + "\nClick here to try again.";
        say("no web view (" + why + ")");
    }
    repaint();
}

void PageView::resized() {
    const auto bounds = getLocalBounds().withSize(std::max(1, getWidth()), std::max(1, getHeight()));
    for (auto* child : getChildren()) child->setBounds(bounds);
}

void PageView::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(static_cast<juce::uint32>(0xff000000 | kBackgroundPixel)));
    if (noticeText.isEmpty()) return;
    g.setColour(juce::Colours::white);
    g.setFont(16.0f);
    g.drawFittedText(noticeText, getLocalBounds().reduced(40), juce::Justification::centred, 4);
}

void PageView::mouseUp(const juce::MouseEvent&) {
    restart(lastNowMs);
}

} // namespace quillorn::plugin
