#include "framework/gtk/web-bridge.hpp"

#include "config/app-config.hpp"
#include "framework/app-scheme.hpp"
#include "framework/file-scope.hpp"
#include "framework/gtk/glib-handles.hpp"
#include "framework/gtk/gtk-backend.hpp"
#include "framework/gtk/ui-thread.hpp"
#include "framework/script-interface.hpp"
#include "platform/memory-trim.hpp"
#include "support/json-wire.hpp"

#include <atomic>
#include <cstdio>

namespace quorvan::framework::gtk {
namespace {

// The page's script interface goes only into documents of the app's own origin.
constexpr const char* kScriptAllowList[] = {"quorvan://app/*", nullptr};

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

struct ReplyRefTraits {
  static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* p) { return webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
using ReplyRef = CountedRef<WebKitScriptMessageReply, ReplyRefTraits>;

// One page call's way back. The engine's reply object and the script context are only touched on
// the main thread; whoever drops the last reference elsewhere sends them there.
class ReplySlot {
 public:
  ReplySlot(runtime::UiDispatcher& ui, WebKitScriptMessageReply* reply, JSCContext* context)
      : ui_(ui), reply_(ReplyRef::share(reply)), context_(ObjectRef<JSCContext>::share(context)) {}

  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  ~ReplySlot() {
    // A handler that dropped its responder without answering must not leave the page waiting.
    const bool unanswered = !answered_.load();
    auto release = [reply = std::move(reply_), context = std::move(context_), unanswered] {
      if (unanswered)
        send(reply, context, nlohmann::json{{"ok", false}, {"error", "the command ended without an answer"}});
    };
    if (on_ui_thread()) {
      release();
    } else {
      ui_.post(std::move(release));
    }
  }

  // Any thread, once.
  void finish(nlohmann::json envelope) {
    answered_ = true;
    if (on_ui_thread()) {
      send(reply_, context_, envelope);
      return;
    }
    // The copies hold references of their own until the answer has gone, on the main thread.
    ui_.post([reply = reply_, context = context_, envelope = std::move(envelope)] { send(reply, context, envelope); });
  }

 private:
  static void send(const ReplyRef& reply, const ObjectRef<JSCContext>& context, const nlohmann::json& envelope) {
    // The answer travels as JSON text that the page parses: a string crosses to the page's
    // process faster than an object, and no text of ours is ever run as script.
    const std::string text = support::write_wire_json(envelope);
    const GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }

  runtime::UiDispatcher& ui_;
  ReplyRef reply_;
  ObjectRef<JSCContext> context_;
  std::atomic<bool> answered_{false};
};

// `data` is the batch's done callback: the page has run it, or dropped it.
void finish_call(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
  // A page that is reloading or gone drops the events (the error says so); nothing else is
  // waiting for them.
  ErrorSlot error;
  const GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  if (*done) (*done)();
}

}  // namespace

struct WebBridge::Channel {
  std::weak_ptr<WebBridge> owner;
  std::string label;
};

std::shared_ptr<WebBridge> WebBridge::install(GtkBackend& backend, const AppHandle& app) {
  std::shared_ptr<WebBridge> self(new WebBridge(backend));
  const config::AppConfig& config = app.config();

  if (config.local_file_scope.enabled) {
    if (auto home = backend.local_data_home()) {
      auto server = LocalFileServer::start(FileScope::from_config(config.local_file_scope, *home));
      if (server) self->files_ = std::move(*server);
      // Without the server the page runs on; its local file addresses then fail with a clear text.
    }
  }

  if (config.with_global_script_interface) {
    ScriptInterfaceOptions options;
    options.local_file_base = self->local_file_base();
    options.families = config.script_interfaces;
    self->script_ = script_interface_source(options);
  }

  self->bridge_ = std::make_shared<PageBridge>(app.weak_core(), backend.ui(), self);
  app.core().set_emitter(self->bridge_);
  backend.add_web_view_setup([weak = std::weak_ptr<WebBridge>(self)](WebKitWebView* view, const std::string& label) {
    if (auto bridge = weak.lock()) bridge->attach(view, label);
  });
  return self;
}

void WebBridge::uninstall(const AppHandle& app) {
  app.core().set_emitter(nullptr);
  if (files_) files_->stop();
}

std::string WebBridge::local_file_base() const { return files_ ? files_->base_address() : std::string(); }

std::string WebBridge::local_file_origin() const { return files_ ? files_->origin() : std::string(); }

void WebBridge::attach(WebKitWebView* view, const std::string& label) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string channel(kMessageChannel);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(), nullptr)) {
    std::fprintf(stderr, "the page's message channel could not be registered\n");
    return;
  }
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect_data(
      manager, signal.c_str(), G_CALLBACK(on_script_message), new Channel{weak_from_this(), label},
      [](gpointer data, GClosure*) { delete static_cast<Channel*>(data); }, GConnectFlags{});
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(on_load_changed), new Channel{weak_from_this(), label},
      [](gpointer data, GClosure*) { delete static_cast<Channel*>(data); }, GConnectFlags{});

  if (!script_.empty()) {
    const std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
        webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptAllowList, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
  }
}

gboolean WebBridge::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  auto self = channel->owner.lock();
  if (!self) return FALSE;
  self->on_message(channel->label, value, reply);
  return TRUE;
}

void WebBridge::on_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The message does not say which frame sent it; every frame is kept on the app's origin, and
  // the view's own document must be the embedded page.
  bool local = false;
  if (auto window = backend_.gtk_window(label); window && window->web_view() != nullptr) {
    const char* uri = webkit_web_view_get_uri(window->web_view());
    local = uri != nullptr && is_app_origin(uri);
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    const GCharPtr raw(jsc_value_to_string(value));
    if (raw) text = raw.get();
  }
  auto slot = std::make_shared<ReplySlot>(backend_.ui(), reply, jsc_value_get_context(value));
  Responder responder(
      [slot](nlohmann::json v) {
        slot->finish(nlohmann::json{{"ok", true}, {"value", std::move(v)}});
      },
      [slot](std::string e) {
        slot->finish(nlohmann::json{{"ok", false}, {"error", std::move(e)}});
      });
  if (text.size() > kPageCallLimit) {
    // Refused before it is read: a call this large is not one the page means to make.
    text = std::string();
    platform::give_back_free_memory();
    responder.reject(page_call_too_large_text());
    return;
  }
  bridge_->handle(PageCall{label, local, std::move(text), std::move(responder)});
}

void WebBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* channel = static_cast<Channel*>(data);
  // A new document starts without listeners; the old one's are gone with it.
  if (auto self = channel->owner.lock()) self->bridge_->forget_window(channel->label);
}

void WebBridge::deliver_events(const std::string& window_label, std::vector<PageEvent> events,
                               std::function<void()> done) {
  auto window = backend_.gtk_window(window_label);
  if (!window || window->web_view() == nullptr) {
    done();
    return;
  }
  // One JSON text for the whole batch, read by the page in one go.
  std::string batch = event_batch_text(events);
  events.clear();
  events.shrink_to_fit();
  if (batch.size() >= platform::kLargeAllocation) {
    // Once the page has the batch, its copies here are gone; their room goes back to the system.
    done = [done = std::move(done)] {
      done();
      platform::give_back_free_memory();
    };
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_take_string(g_strndup(batch.data(), batch.size())));
  batch = std::string();
  const std::string_view body = event_delivery_body();
  webkit_web_view_call_async_javascript_function(window->web_view(), body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                 finish_call, new std::function<void()>(std::move(done)));
}

}  // namespace quorvan::framework::gtk
