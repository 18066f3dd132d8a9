// The engine's own floor: one GTK window, one WebKitWebView, a page from a custom scheme of the same
// kind as the program's (secure, CORS-enabled, served with a Content-Security-Policy header) and a
// script message handler with reply, and nothing else. The benchmarks run the same measurements on
// this program and on quorvan_desktop side by side.
//
// Usage: bare-webkit [--page-dir DIR] [--bench N] [--poll-ms MS] [--stay-ms MS] [--title TEXT]
//                    [--automation]
// With --poll-ms the page repeats its status call every MS ms, as the program's page polls.
// Prints to standard output, each line flushed at once (times on the monotonic clock, in ns):
//   load-finished <ns>   the first load of the page is complete
//   first-status <ns>    the page's first "status" call reached the program
//   bench <json>         the page round trip result (with --bench N; the program then exits)
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "framework/gtk/automation.hpp"

namespace {

constexpr const char* kScheme = "bare";
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; connect-src 'self'";

struct Options {
  std::string page_dir = BARE_PAGE_DIR;
  long bench = 0;
  long poll_ms = 0;
  long stay_ms = -1;
  std::string title = "Bare WebKit";
  bool automation = false;
};

struct App {
  Options options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
  bool status_seen = false;
  int exit_code = 0;
};

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void mark(const char* what) {
  std::printf("%s %lld\n", what, monotonic_ns());
  std::fflush(stdout);
}

const char* mime_for(std::string_view name) {
  if (name.ends_with(".html")) return "text/html";
  if (name.ends_with(".js")) return "text/javascript";
  if (name.ends_with(".css")) return "text/css";
  if (name.ends_with(".svg")) return "image/svg+xml";
  if (name.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

// Only plain relative names below the page folder: letters, digits, "-", "_", "." and "/", and no
// "." or ".." segment, so a request can never leave the folder.
bool safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (char c : path) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == '/';
    if (!ok) return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* app = static_cast<App*>(user_data);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string name = path.empty() ? "index.html" : std::string(path);
  if (!safe_relative_path(name)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string file = app->options.page_dir + "/" + name;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  const char* mime = mime_for(name);
  webkit_uri_scheme_response_set_content_type(response, mime);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // The Content-Type goes into the headers as well: without it scripts are refused as nosniff.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime);
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  if (std::string_view(mime) == "text/html") {
    soup_message_headers_replace(headers, "Content-Security-Policy", kPolicy);
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The page sends each call as JSON text {"cmd":...,"args":...}: a string is the cheapest value to
// carry between the page's process and this one. Only the command name is looked at.
std::string command_of(std::string_view text) {
  constexpr std::string_view key = "{\"cmd\":\"";
  if (!text.starts_with(key)) return {};
  text.remove_prefix(key.size());
  std::size_t end = text.find('"');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end));
}

// The "args" member of a call's JSON text, as text ("null" when there is none).
std::string_view args_of(std::string_view text) {
  constexpr std::string_view key = "\"args\":";
  std::size_t at = text.find(key);
  if (at == std::string_view::npos || !text.ends_with('}')) return "null";
  return text.substr(at + key.size(), text.size() - at - key.size() - 1);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer user_data) {
  auto* app = static_cast<App*>(user_data);
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  std::string cmd = command_of(text);
  if (cmd == "status" && !app->status_seen) {
    app->status_seen = true;
    mark("first-status");
  } else if (cmd == "bench-result") {
    std::string args(args_of(text));
    std::printf("bench %s\n", args.c_str());
    std::fflush(stdout);
    gtk_main_quit();
  }
  // A small constant answer, like the program's cheapest command (its version).
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "0.0.0");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

gboolean quit_after_stay(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer user_data) {
  auto* app = static_cast<App*>(user_data);
  if (event != WEBKIT_LOAD_FINISHED || app->loaded) return;
  app->loaded = true;
  mark("load-finished");
  if (app->options.stay_ms >= 0) {
    g_timeout_add(static_cast<guint>(app->options.stay_ms), quit_after_stay, nullptr);
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return TRUE;
}

gboolean on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

bool parse_long(const char* text, long* out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) return false;
  *out = value;
  return true;
}

bool parse_options(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--automation") {
      options->automation = true;
    } else if (arg == "--page-dir" && has_value) {
      options->page_dir = argv[++i];
    } else if (arg == "--title" && has_value) {
      options->title = argv[++i];
    } else if (arg == "--bench" && has_value) {
      if (!parse_long(argv[++i], &options->bench)) return false;
    } else if (arg == "--poll-ms" && has_value) {
      if (!parse_long(argv[++i], &options->poll_ms)) return false;
    } else if (arg == "--stay-ms" && has_value) {
      if (!parse_long(argv[++i], &options->stay_ms)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  App app;
  if (!parse_options(argc, argv, &app.options)) {
    std::fprintf(stderr,
                 "usage: bare-webkit [--page-dir DIR] [--bench N] [--poll-ms MS] [--stay-ms MS] [--title TEXT] "
                 "[--automation]\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  namespace automation = quorvan::framework::gtk;
  bool automated = app.options.automation || automation::automation_requested();

  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, serve, &app, nullptr);
  if (automated) {
    automation::enable_automation(
        context, [&app] { return app.view; }, "bare-webkit", "1.0.0", [] { gtk_main_quit(); });
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_message), &app);

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), app.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(app.window), 960, 680);
  g_signal_connect(app.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  app.view = automation::create_web_view(context, manager, automated);
  g_object_unref(manager);
  g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), &app);
  gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));

  guint term = g_unix_signal_add(SIGTERM, on_signal, nullptr);
  guint interrupt = g_unix_signal_add(SIGINT, on_signal, nullptr);

  std::string uri = std::string(kScheme) + "://app/index.html";
  if (app.options.bench > 0) uri += "?bench=" + std::to_string(app.options.bench);
  if (app.options.poll_ms > 0) {
    uri += (app.options.bench > 0 ? "&poll=" : "?poll=") + std::to_string(app.options.poll_ms);
  }
  webkit_web_view_load_uri(app.view, uri.c_str());
  gtk_widget_show_all(app.window);
  gtk_main();

  g_source_remove(term);
  g_source_remove(interrupt);
  gtk_widget_destroy(app.window);
  g_object_unref(context);
  return app.exit_code;
}
