// quillorn-webview: the editor's web view, a program of its own.
//
// Shows the page in WebKitGTK inside a GtkPlug, whose X window the editor embeds
// (XEmbed, started by this side as JUCE's own Linux web view does), and talks to
// the editor over the socket it was started with (WebViewProtocol.h). It runs
// GTK 3 in a process that holds nothing else, so a host that has GTK 2 loaded
// (Ardour) is never touched by it.
//
// It ends when the editor closes its end of the socket, and when the program that
// started it dies: that closes the socket too, and the kernel kills it then
// (PR_SET_PDEATHSIG). Between messages it sleeps in GTK's main loop.
//
//   quillorn-webview --channel <fd> --parent <pid>
#include "WebViewProtocol.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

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

namespace {

using namespace quillorn::plugin;

struct View {
    int channel = -1;
    std::string origin;
    WebKitWebView* web = nullptr;
    webview::LineReader reader;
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

void handle(View& view, const webview::Message& message) {
    switch (message.kind) {
    case webview::Kind::Origin:
        view.origin = message.text;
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

// WebKit's page process ended (it crashed or ran out of memory): the page starts
// again, as a browser's "reload" would.
void pageProcessEnded(WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer data) {
    send(*static_cast<View*>(data), webview::Kind::Problem, "the page's process ended; reloading");
    webkit_web_view_reload(web);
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

    // WebKitGTK embedded into an X11 window needs GTK's X11 backend.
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

    GtkWidget* plug = gtk_plug_new(0);
    gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(view.web));
    gtk_widget_show_all(plug);
    send(view, webview::Kind::Window, std::to_string(gtk_plug_get_id(GTK_PLUG(plug))));

    g_unix_fd_add(view.channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), channelReady, &view);
    gtk_main();
    return 0;
}
