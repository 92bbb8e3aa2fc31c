// quillorn-webview: the editor's web view, a program of its own.
//
// Shows the page in WebKitGTK inside an X window of the editor's (sent as
// "parent"), and talks to the editor over the socket it was started with
// (WebViewProtocol.h). It runs GTK 3 in a process that holds nothing else, so a
// host that has GTK 2 loaded (Ardour) is never touched by it.
//
// The page's window is an override-redirect GTK window that this program
// reparents into the editor's window itself, keeps at that window's size and maps
// or unmaps as the editor says. The editor's process therefore never makes a
// request on a window of this program: when this program ends, however it ends,
// the X server removes its window and the host has nothing of it left to touch.
// (XEmbed, which GtkPlug speaks, has the embedder act on the client's window, and
// a host whose X error handler ends the program on a dead window's error goes
// with it.) Hidden, the view is unmapped, so WebKit stops drawing the page; the
// editor's window covered whole by other windows is told to the editor, which
// then hides it as well. A click gives the page the keyboard (see "The keyboard").
//
// It ends when the editor closes its end of the socket, when the editor's window
// is destroyed, and when the program that started it dies: that closes the socket
// too, and the kernel kills it then (PR_SET_PDEATHSIG). Between messages it sleeps
// in GTK's main loop.
//
//   quillorn-webview --channel <fd> --parent <pid>
#include "WebViewProtocol.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillorn::plugin;

struct View {
    int channel = -1;
    std::string origin;
    WebKitWebView* web = nullptr;
    GtkWidget* window = nullptr; // the page's own window
    Window parent = 0;           // the editor's window it is shown in; 0 until told
    bool hidden = false;
    bool covered = false; // the editor's window, as last told
    webview::LineReader reader;
    // The keyboard given by the last click: whether the pointer has stayed on the
    // page since, and how often the focus was taken back for it.
    bool clicked = false;
    int takenBack = 0;
    int xinput = -1; // the X server's XInput extension (its major opcode); -1 none
};

// The editor is gone: nothing left to show, nothing to tidy (WebKit's own
// processes end when their connection to this one closes).
[[noreturn]] void end() {
    _exit(0);
}

void send(View& view, webview::Kind kind, const std::string& text) {
    const std::string line = webview::format(kind, text);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::send(view.channel, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) end();
        done += static_cast<std::size_t>(n);
    }
}

Display* xDisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

Window ownWindow(const View& view) {
    return GDK_WINDOW_XID(gtk_widget_get_window(view.window));
}

void fitParent(View& view, int width, int height) {
    if (width <= 0 || height <= 0) return;
    gtk_window_move(GTK_WINDOW(view.window), 0, 0);
    gtk_window_resize(GTK_WINDOW(view.window), width, height);
}

// The editor's window: its size is followed, its end is this program's end, and
// whether other windows cover it whole is told to the editor, which treats a
// covered page as a hidden one. (The page's own window inside it does not count:
// the X server judges a window's visibility without its subwindows.)
GdkFilterReturn parentEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto& view = *static_cast<View*>(data);
    const auto& e = *static_cast<const XEvent*>(xevent);
    if (view.parent == 0 || e.xany.window != view.parent) return GDK_FILTER_CONTINUE;
    if (e.type == DestroyNotify) end();
    if (e.type == ConfigureNotify) fitParent(view, e.xconfigure.width, e.xconfigure.height);
    if (e.type == VisibilityNotify) {
        const bool covered = e.xvisibility.state == VisibilityFullyObscured;
        if (covered != view.covered) {
            view.covered = covered;
            send(view, covered ? webview::Kind::Covered : webview::Kind::Uncovered, {});
        }
    }
    return GDK_FILTER_CONTINUE;
}

// Moves the page's window into the editor's, at its size, and shows it there
// unless the editor is hidden. Every request on the editor's window is checked:
// it may be gone already.
void place(View& view, Window parent) {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = xDisplay();
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes{};
    const bool found = XGetWindowAttributes(x, parent, &attributes) != 0;
    if (found) {
        XSelectInput(x, parent, attributes.your_event_mask | StructureNotifyMask | VisibilityChangeMask);
        XReparentWindow(x, ownWindow(view), parent, 0, 0);
    }
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) != 0 || !found) {
        send(view, webview::Kind::Problem, "the editor's window is gone");
        end();
    }
    view.parent = parent;
    gdk_window_add_filter(nullptr, parentEvent, &view);
    fitParent(view, attributes.width, attributes.height);
    if (!view.hidden) gtk_widget_show_all(view.window);
    send(view, webview::Kind::Window, std::to_string(ownWindow(view)));
}

void handle(View& view, const webview::Message& message) {
    switch (message.kind) {
    case webview::Kind::Origin:
        view.origin = message.text;
        break;
    case webview::Kind::Parent:
        if (view.parent == 0) place(view, *webview::windowId(message.text));
        break;
    case webview::Kind::Hide:
        view.hidden = true;
        if (view.parent != 0) gtk_widget_hide(view.window);
        break;
    case webview::Kind::Show:
        view.hidden = false;
        if (view.parent != 0) gtk_widget_show_all(view.window);
        break;
    case webview::Kind::Load:
        if (webview::staysInPage(view.origin, message.text))
            webkit_web_view_load_uri(view.web, message.text.c_str());
        else
            send(view, webview::Kind::Outside, message.text);
        break;
    default:
        break;
    }
}

gboolean channelReady(gint fd, GIOCondition, gpointer data) {
    auto& view = *static_cast<View*>(data);
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
    if (n <= 0) end();
    view.reader.feed(buffer, static_cast<std::size_t>(n), [&](std::string_view line) {
        if (const auto message = webview::parse(line)) handle(view, *message);
    });
    return G_SOURCE_CONTINUE;
}

std::string requestedUri(WebKitPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri != nullptr ? uri : "";
}

// The view stays in the page: every other address, and every new window, is
// refused and handed to the editor, which opens secure links in the browser.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto& view = *static_cast<View*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        const std::string uri = requestedUri(decision);
        if (webview::staysInPage(view.origin, uri)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
            send(view, webview::Kind::Outside, uri);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        send(view, webview::Kind::Outside, requestedUri(decision));
        return TRUE;
    default:
        return FALSE; // responses: WebKit's default
    }
}

void loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    send(*static_cast<View*>(data), webview::Kind::Problem,
         std::string("the page did not load (") + (error != nullptr ? error->message : "no reason") + ")");
    (void)uri; // holds the page's access token: never logged
}

// No browser menu: the page is an instrument, not a document to go back, forward
// or reload (reloading would drop its undo history). A text field keeps the
// editing actions of its own menu; anywhere else a right click shows nothing.
gboolean contextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    std::vector<WebKitContextMenuItem*> dropped;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        switch (webkit_context_menu_item_get_stock_action(entry)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            break;
        default:
            dropped.push_back(entry);
        }
    }
    for (auto* entry : dropped) webkit_context_menu_remove(menu, entry);
    return webkit_context_menu_get_n_items(menu) == 0;
}

// WebKit's page process ended (it crashed or ran out of memory): the page starts
// again, as a browser's "reload" would.
void pageProcessEnded(WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer data) {
    send(*static_cast<View*>(data), webview::Kind::Problem, "the page's process ended; reloading");
    webkit_web_view_reload(web);
}

// ---- The keyboard ----------------------------------------------------------------
//
// The page takes the keyboard when clicked: the X focus goes to its window, inside
// a window of another program, where no window manager gives it. A window manager
// that focuses on click (openbox) answers the same click by focusing the top-level
// around the page, asking its program to take the focus (WM_TAKE_FOCUS), and that
// program (Ardour's GTK 2, JUCE in the standalone) then focuses a window of its
// own, before or after this program's own request. So the click is followed: when
// the focus leaves the page for a window of the same top-level while the pointer
// is still on the page after its click, the window manager and the host have done
// what the click asked of them, and the focus is passed back down to the page. A
// click elsewhere (the pointer left the page first) or another top-level taking the
// focus is left alone, so the host has the keyboard whenever it is clicked.

// How often one click's focus is passed back: a host that insisted would otherwise
// have the focus go back and forth.
constexpr int kMostTakenBack = 4;

// Focuses the page's window. Should it go (hidden, or this program ended), the
// focus follows the pointer rather than falling to a window of the host's process
// that may be on its way out too: toolkits look up the focused window's parents
// when their focus changes.
void takeFocus(View& view, Time time) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(xDisplay(), ownWindow(view), RevertToPointerRoot, time);
    gdk_x11_display_error_trap_pop_ignored(display);
}

// The top-level a window belongs to: its ancestor just below the root (a window
// manager's frame, or the top-level itself); 0 when it is gone.
Window topLevelOf(Display* x, Window window) {
    for (int depth = 0; depth < 64 && window != 0; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) return 0;
        if (children != nullptr) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
    return 0;
}

// Whether the focus, having left the page, went to another window of the page's
// own top-level (rather than to another program's, or nowhere).
bool focusStayedAround(View& view) {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = xDisplay();
    gdk_x11_display_error_trap_push(display);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    bool around = false;
    if (focus != None && focus != PointerRoot && focus != ownWindow(view)) {
        const Window top = topLevelOf(x, ownWindow(view));
        around = top != 0 && topLevelOf(x, focus) == top;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return around;
}

// The focus left the page's window (a focus event's mode and detail, which core and
// XInput 2 events number alike up to the passive grabs).
void focusLeft(View& view, int mode, int detail) {
    if (mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab || mode == XINotifyPassiveUngrab)
        return;
    if (detail == NotifyInferior || detail == NotifyPointer || detail == NotifyPointerRoot || detail == NotifyDetailNone)
        return;
    if (!view.clicked || view.takenBack >= kMostTakenBack || !focusStayedAround(view)) return;
    ++view.takenBack;
    takeFocus(view, CurrentTime);
}

// Crossing events of the page's window: only a pointer that moved off it has
// left (a grab, such as a window manager's on a click, only borrows the pointer).
void pointerLeft(View& view, int mode, int detail) {
    if ((mode == NotifyNormal || mode == NotifyWhileGrabbed) && detail != NotifyInferior) view.clicked = false;
}

// The page's own window: the pointer leaving it, and the focus leaving it. GTK reads
// input through XInput 2 where the server has it, core events otherwise.
GdkFilterReturn ownEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto& view = *static_cast<View*>(data);
    const auto& e = *static_cast<const XEvent*>(xevent);
    const Window own = ownWindow(view);
    if (e.type == GenericEvent && e.xcookie.extension == view.xinput && e.xcookie.data != nullptr) {
        if (e.xcookie.evtype == XI_Leave) {
            const auto& leave = *static_cast<const XILeaveEvent*>(e.xcookie.data);
            if (leave.event == own) pointerLeft(view, leave.mode, leave.detail);
        } else if (e.xcookie.evtype == XI_FocusOut) {
            const auto& out = *static_cast<const XIFocusOutEvent*>(e.xcookie.data);
            if (out.event == own) focusLeft(view, out.mode, out.detail);
        }
    } else if (e.type == LeaveNotify && e.xcrossing.window == own) {
        pointerLeft(view, e.xcrossing.mode, e.xcrossing.detail);
    } else if (e.type == FocusOut && e.xfocus.window == own) {
        focusLeft(view, e.xfocus.mode, e.xfocus.detail);
    }
    return GDK_FILTER_CONTINUE;
}

gboolean pressed(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& view = *static_cast<View*>(data);
    view.clicked = true;
    view.takenBack = 0;
    takeFocus(view, event->time);
    return FALSE; // the page gets the click
}

bool number(const char* text, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == 0;
}

} // namespace

int main(int argc, char** argv) {
    long channel = -1, parent = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--channel") == 0 && number(argv[i + 1], channel)) continue;
        if (std::strcmp(argv[i], "--parent") == 0 && number(argv[i + 1], parent)) continue;
        channel = -1;
        break;
    }
    if (channel < 0 || parent <= 0 || argc != 5 || fcntl(static_cast<int>(channel), F_GETFD) < 0) {
        std::fputs("quillorn-webview is started by Quillorn's editor: --channel <fd> --parent <pid>\n", stderr);
        return 2;
    }
    // Ends with the program that started it; which may have ended already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != static_cast<pid_t>(parent)) return 0;

    View view;
    view.channel = static_cast<int>(channel);
    // WebKit's own processes must not keep the editor's socket open.
    fcntl(view.channel, F_SETFD, FD_CLOEXEC);

    // The page's window lives inside an X11 window of the editor's.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        send(view, webview::Kind::Problem, "the web view could not open the X display");
        return 1;
    }

    WebKitSettings* settings = webkit_settings_new();
    // Drawn in software, as JUCE's view draws it: no GPU is assumed.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view.web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
    g_object_unref(settings);
    g_signal_connect(view.web, "decide-policy", G_CALLBACK(decidePolicy), &view);
    g_signal_connect(view.web, "load-failed", G_CALLBACK(loadFailed), &view);
    g_signal_connect(view.web, "web-process-terminated", G_CALLBACK(pageProcessEnded), &view);
    g_signal_connect(view.web, "button-press-event", G_CALLBACK(pressed), &view);
    g_signal_connect(view.web, "context-menu", G_CALLBACK(contextMenu), nullptr);
    // The page's own background while it loads, rather than a white flash.
    const GdkRGBA background{0x14 / 255.0, 0x16 / 255.0, 0x1c / 255.0, 1.0};
    webkit_web_view_set_background_color(view.web, &background);

    // Override-redirect: no window manager ever takes it, even before it is
    // moved into the editor's window (it is mapped only there).
    view.window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_container_add(GTK_CONTAINER(view.window), GTK_WIDGET(view.web));
    gtk_widget_realize(view.window);
    int event = 0, error = 0;
    if (!XQueryExtension(xDisplay(), "XInputExtension", &view.xinput, &event, &error)) view.xinput = -1;
    GdkWindow* own = gtk_widget_get_window(view.window);
    gdk_window_set_events(own, static_cast<GdkEventMask>(gdk_window_get_events(own) | GDK_FOCUS_CHANGE_MASK |
                                                         GDK_LEAVE_NOTIFY_MASK));
    gdk_window_add_filter(own, ownEvent, &view);

    g_unix_fd_add(view.channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), channelReady, &view);
    gtk_main();
    return 0;
}
