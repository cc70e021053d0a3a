// The yardstick for the shell's figures: a bare GTK window with one WebKitGTK view showing a
// static page, with the engine set up as the shell sets it up (software drawing, no DMA-BUF
// renderer, document-viewer cache, classic scroll bars). After 3 s (BENCH_SETTLE) it prints its
// process tree's PSS and then the web process's wake-ups per second over 10 s (in all and by thread
// name), as JSON.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "proc_stats.h"

using namespace larkscrib::bench;

int main(int argc, char** argv) {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body><p>LarkScrib</p></body></html>", nullptr);
  gtk_widget_show_all(window);

  std::thread([] {
    std::this_thread::sleep_for(settle_time(3));
    long pss = tree_pss_kib(getpid()), anon = tree_rollup_kib(getpid(), "Pss_Anon:");
    WebWakeups wakeups = web_wakeups(getpid(), 10);
    std::cout << nlohmann::json{{"pss_mib", pss / 1024.0},
                                {"anon_mib", anon / 1024.0},
                                {"web_wakeups_per_s", wakeups.per_second},
                                {"web_wakeups_by_thread", wakeups.by_thread}}
              << std::endl;
    std::_Exit(0);
  }).detach();
  gtk_main();
}
