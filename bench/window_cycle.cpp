// The floor of bench/soak.sh's window and menu cycles: a bare GTK 3 +
// WebKitGTK program that does what a document window does natively, with
// nothing of the application. Each cycle builds a window with a web view of
// its own user content manager (a script message handler with reply
// registered, and removed again before the window goes, as the application
// does), a menu bar of 12 submenus of 20 items with accelerators in a
// fresh accelerator group, and a CSS provider for its background; shows
// it, loads a small page, waits until it has loaded, and destroys it all.
// The menu mode rebuilds such a menu bar in one window instead. Samples RSS
// and anonymous memory every 100 cycles and prints the growth after the
// warm-up, in the shape of soak.sh's report, so the two can be set side by
// side.
//
// Usage: bench_window_cycle windows|menu <cycles> [warm-up cycles]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

long status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':') {
      return std::atol(line.c_str() + length + 1);
    }
  }
  return 0;
}

// Lets the main loop handle what is due; bounded, since WebKit may keep
// a source ready all the time.
void run_pending() {
  for (int n = 0; n < 1000 && gtk_events_pending(); ++n) gtk_main_iteration_do(FALSE);
}

GtkWidget* build_menu_bar(GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (int submenu = 0; submenu < 12; ++submenu) {
    GtkWidget* item = gtk_menu_item_new_with_label("Menu");
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    for (int entry = 0; entry < 20; ++entry) {
      GtkWidget* child = gtk_menu_item_new_with_label("Entry");
      if (entry < 8) {
        gtk_widget_add_accelerator(child, "activate", accelerators, GDK_KEY_a + guint(submenu * 2 + entry % 2),
                                   GdkModifierType(GDK_CONTROL_MASK | (entry / 2 % 4) * GDK_SHIFT_MASK),
                                   GTK_ACCEL_VISIBLE);
      }
      g_signal_connect(child, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) {}), nullptr);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), child);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  }
  gtk_widget_show_all(bar);
  return bar;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* value = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
  if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(loaded) = true;
}

void window_cycle() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
  gtk_box_pack_start(GTK_BOX(box), build_menu_bar(accelerators), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_css_provider_load_from_data(css, "window { background-color: rgba(20, 20, 24, 1.0); }", -1, nullptr);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &loaded);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><p>cycle</p><script>webkit.messageHandlers.bench.postMessage('x')</script>",
                            "http://127.0.0.1/");
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!loaded && g_get_monotonic_time() < deadline) gtk_main_iteration_do(FALSE);
  if (!loaded) std::fprintf(stderr, "a page did not finish loading within 30 s\n");
  webkit_user_content_manager_unregister_script_message_handler(manager, "bench");
  webkit_user_content_manager_remove_all_scripts(manager);
  gtk_widget_destroy(window);
  g_object_unref(accelerators);
  g_object_unref(css);
  g_object_unref(manager);
  run_pending();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "windows") != 0 && std::strcmp(argv[1], "menu") != 0)) {
    std::fprintf(stderr, "usage: %s windows|menu <cycles> [warm-up cycles]\n", argv[0]);
    return 2;
  }
  const bool windows = std::strcmp(argv[1], "windows") == 0;
  const long cycles = std::atol(argv[2]);
  const long warmup = argc > 3 ? std::atol(argv[3]) : 100;
  gtk_init(&argc, &argv);

  GtkWidget* host = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* bar = nullptr;
  GtkAccelGroup* accelerators = nullptr;
  if (!windows) {
    host = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(host), box);
    gtk_widget_show_all(host);
  }
  long base_rss = 0;
  long base_anon = 0;
  std::printf("%8s %10s %10s\n", "cycles", "RSS KB", "anon KB");
  for (long cycle = 1; cycle <= cycles; ++cycle) {
    if (windows) {
      window_cycle();
    } else {
      if (bar != nullptr) gtk_widget_destroy(bar);
      if (accelerators != nullptr) {
        gtk_window_remove_accel_group(GTK_WINDOW(host), accelerators);
        g_object_unref(accelerators);
      }
      accelerators = gtk_accel_group_new();
      gtk_window_add_accel_group(GTK_WINDOW(host), accelerators);
      bar = build_menu_bar(accelerators);
      gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
      run_pending();
    }
    if (cycle == 1 || cycle % 100 == 0) {
      const long rss = status_kib("VmRSS");
      const long anon = status_kib("RssAnon");
      std::printf("%8ld %10ld %10ld\n", cycle, rss, anon);
      std::fflush(stdout);
      if (cycle == warmup) {
        base_rss = rss;
        base_anon = anon;
      }
      if (cycle == cycles && base_rss > 0 && cycles > warmup) {
        std::printf("bare %s: cycles %ld..%ld: RSS %.1f -> %.1f MB (%+.1f%%, %+.2f KB a cycle), anonymous %+.2f KB a cycle\n",
                    argv[1], warmup, cycles, base_rss / 1024.0, rss / 1024.0, (rss - base_rss) * 100.0 / base_rss,
                    double(rss - base_rss) / double(cycles - warmup), double(anon - base_anon) / double(cycles - warmup));
      }
    }
  }
  return 0;
}
