/* A WebKitGTK window like the editor's web view on Linux (hardware acceleration
 * off), pointed at an address, for measuring the page where the program shows
 * it. Quits after the given number of seconds; the window is 1280 x 800 unless
 * a size is given.
 *
 *     webkit_view <address> <seconds> [width height]
 */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static gboolean quit(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const int width = argc >= 5 ? atoi(argv[3]) : 1280;
    const int height = argc >= 5 ? atoi(argv[4]) : 800;
    gtk_window_set_default_size(GTK_WINDOW(window), width > 0 ? width : 1280, height > 0 ? height : 800);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, argv[1]);
    g_timeout_add_seconds((guint)atoi(argv[2]), quit, NULL);
    gtk_main();
    return 0;
}
