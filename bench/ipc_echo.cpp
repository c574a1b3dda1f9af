// The floor of the page -> native -> page round trip: a bare WebKitGTK
// window whose page gets the same `window.__desktopIpc.invoke` shape as the
// application's (a JSON text posted to a script message handler with reply,
// the answer parsed from a JSON envelope), answered at once on the main
// loop with the envelope of a null result, as a now-command answers.
// Also the floor of a host event: a `webkit_web_view_evaluate_javascript`
// that dispatches a CustomEvent, which the page asks for through
// `window.__benchHostEvents(count)`.
// Also the terminal flood's feed of terminal output in the channel's
// delivery forms, which the page asks for with a report "feed"
// (channel_feed.h).
//
// Usage: bench_ipc_echo [--data-dir DIR] [--schemes] [--bridge] <page URL>.
// The page calls `window.__benchReport(name, value)`; each report is
// printed as "<name> <value>", and the report "done" ends the program.
//
// The options add, one at a time, the set-up differences of the
// application, to find what (if anything) a call pays for them: --data-dir
// gives the context a website data manager with data and cache folders
// under DIR, as the application does; --schemes registers two custom URI
// schemes as secure and CORS-enabled, as the application does for its
// embedded pages and raw IPC bodies; --bridge injects the application's own
// bridge script (the secret before each message, the header handling) and
// answers its message handler instead of the minimal shim. (The page served
// over HTTP rather than from a file is the runner's ECHO_SETUP=http.)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "channel_feed.h"
#include "echo_args.h"
#include "framework/gtk/bridge_script.h"
#include "framework/gtk/ipc_wire.h"

namespace {

constexpr const char* kEchoShim = R"JS((function () {
  var echo = window.webkit.messageHandlers.benchEcho;
  var post = echo.postMessage.bind(echo);
  function settle(text) {
    var envelope = JSON.parse(text);
    if (envelope.ok) return envelope.value;
    throw envelope.value;
  }
  window.__desktopIpc = {
    invoke: function (command, args, options) {
      var message = JSON.stringify({ command: String(command), payload: args === undefined ? {} : args,
                                     headers: (options && options.headers) || {} });
      return post(message).then(settle);
    }
  };
})();)JS";

constexpr const char* kReportShim = R"JS((function () {
  var report = window.webkit.messageHandlers.benchReport;
  window.__benchReport = function (name, value) {
    return report.postMessage(String(name) + ' ' + JSON.stringify(value));
  };
  window.__benchHostEvents = function (count) {
    return report.postMessage('host-events ' + String(count));
  };
})();)JS";

// The secret the application's bridge posts ahead of each message: as long
// as a real one, since its length is part of what each call carries.
constexpr const char* kBridgeSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

constexpr const char* kHostEvent =
    "window.dispatchEvent(new CustomEvent('bench-host-event', { detail: null }))";

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // The message is read as the application reads it, then answered with the
  // envelope of a null result.
  char* text = jsc_value_to_string(value);
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// The window's view and the terminal flood's feed, if the page asked for one.
struct Echo {
  WebKitWebView* view = nullptr;
  std::unique_ptr<bench::ChannelFeed> feed;
};

gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* echo = static_cast<Echo*>(data);
  WebKitWebView* view = echo->view;
  char* text = jsc_value_to_string(value);
  const std::string line = text;
  g_free(text);
  if (line.starts_with("feed ")) {
    echo->feed = bench::ChannelFeed::start(view, std::string_view(line).substr(5));
    if (!echo->feed) std::fprintf(stderr, "not a feed: %.200s\n", line.c_str());
  } else if (line.starts_with("feed-stop ")) {
    if (echo->feed) echo->feed->stop();
  } else if (line.starts_with("host-events ")) {
    // Sent back to back, as a burst of host events leaves the application.
    const long count = std::strtol(line.c_str() + 12, nullptr, 10);
    for (long i = 0; i < count; ++i) {
      webkit_web_view_evaluate_javascript(view, kHostEvent, -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    }
  } else {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (line.starts_with("done ")) gtk_main_quit();
  }
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

WebKitWebContext* new_context(const char* data_dir, bool schemes) {
  WebKitWebContext* context = nullptr;
  if (data_dir != nullptr) {
    const std::string data = std::string(data_dir) + "/data";
    const std::string cache = std::string(data_dir) + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  if (schemes) {
    auto refuse = +[](WebKitURISchemeRequest* request, gpointer) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {"benchassets", "benchipc"}) {
      webkit_web_context_register_uri_scheme(context, scheme, refuse, nullptr, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
  }
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const auto args = bench::parse_echo_args(argc, argv);
  if (!args || args->app_window) {
    std::fprintf(stderr, "usage: %s [--data-dir DIR] [--schemes] [--bridge] <page URL>\n", argv[0]);
    return 2;
  }
  WebKitWebContext* context = new_context(args->data_dir, args->schemes);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string ipc_script = args->bridge ? quillora::framework::gtk::bridge_script(kBridgeSecret) : kEchoShim;
  const std::string echo_handler =
      args->bridge ? std::string(quillora::framework::gtk::kMessageHandlerName) : std::string("benchEcho");
  for (const char* script : {ipc_script.c_str(), kReportShim}) {
    WebKitUserScript* shim = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, shim);
    webkit_user_script_unref(shim);
  }
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  g_signal_connect(manager, ("script-message-with-reply-received::" + echo_handler).c_str(), G_CALLBACK(on_echo),
                   nullptr);
  Echo echo{WEBKIT_WEB_VIEW(view), nullptr};
  g_signal_connect(manager, "script-message-with-reply-received::benchReport", G_CALLBACK(on_report), &echo);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, echo_handler.c_str(), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "benchReport", nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), args->url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
