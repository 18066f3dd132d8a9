#pragma once
// Joins the page bridge to the window's web views: the script interface at the start of every
// document of the app's origin, the script message channel that carries page calls in and answers
// out, events handed to the page, and the loopback server for the page's local files.
#include "framework/app-handle.hpp"
#include "framework/local-file-server.hpp"
#include "framework/page-bridge.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace quorvan::framework::gtk {

class GtkBackend;

class WebBridge final : public PageSink, public std::enable_shared_from_this<WebBridge> {
 public:
  // On the main thread, before the windows exist: starts the local-file server (when the
  // configuration has a local file scope), registers the web view setup with the backend and
  // makes the bridge the application's event emitter.
  static std::shared_ptr<WebBridge> install(GtkBackend& backend, const AppHandle& app);

  // On the main thread after the loop: no more events, and the local-file server is stopped.
  void uninstall(const AppHandle& app);

  void deliver_events(const std::string& window_label, std::vector<PageEvent> events,
                      std::function<void()> done) override;

  // The local-file server's address start, or empty when there is none.
  std::string local_file_base() const;
  // The local-file server's origin, or empty when there is none.
  std::string local_file_origin() const;

 private:
  explicit WebBridge(GtkBackend& backend) : backend_(backend) {}
  void attach(WebKitWebView* view, const std::string& label);
  void on_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply);

  struct Channel;
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

  GtkBackend& backend_;
  std::shared_ptr<PageBridge> bridge_;
  std::unique_ptr<LocalFileServer> files_;
  std::string script_;
};

}  // namespace quorvan::framework::gtk
