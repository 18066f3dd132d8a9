// Native dialogs on GTK: the file chooser (a portal's when the desktop offers one) and message
// boxes and questions. Every dialog answers through its response signal; nothing waits in a
// nested loop, so the page and the shell keep running while a dialog is open.
#include "config/app-config.hpp"
#include "framework/app-handle.hpp"
#include "framework/dialogs.hpp"
#include "framework/gtk/dialog-answers.hpp"
#include "framework/gtk/glib-handles.hpp"
#include "framework/gtk/gtk-window.hpp"
#include "framework/gtk/ui-thread.hpp"

#include <gtk/gtk.h>

#include <optional>

namespace quorvan::framework {
namespace {

using OpenDone = std::function<void(Result<std::optional<std::string>>)>;
using MessageDone = std::function<void(Result<bool>)>;

// How long a dialog answered from the test seam stays on screen first.
constexpr guint kSeamAnswerDelayMs = 300;

// GtkDialogs keeps the app handle, the answers-file path when a test seam is configured, and a
// count of seam answers handed out. Each public call first moves itself onto the UI thread before
// it touches GTK.
class GtkDialogs final : public DialogsPlugin {
 public:
  // When dialog_answers_file() yields a path, open never shows a chooser, and message shows its
  // box but presses a button itself.
  Result<PluginStart> initialize(AppHandle app) override {
    app_.emplace(std::move(app));
    answers_ = gtk::dialog_answers_file();
    return PluginStart{};
  }
  // After the handle is dropped, post discards work and parent() returns null.
  void shutdown() override { app_.reset(); }

  void open(OpenDialogOptions options, OpenDone done) override {
    // A call from another thread re-enters itself on the UI thread through post, carrying the
    // moved options and callback along.
    if (!gtk::on_ui_thread()) {
      post([this, options = std::move(options), done = std::move(done)]() mutable {
        open(std::move(options), std::move(done));
      });
      return;
    }
    if (answers_) {
      // A string answer becomes the chosen path. A missing entry, an unreadable file or a
      // non-string value all report cancel as an empty optional.
      next_answer([done = std::move(done)](std::optional<nlohmann::json> answer) {
        if (answer && answer->is_string()) {
          done(std::optional<std::string>(answer->get<std::string>()));
        } else {
          done(std::optional<std::string>());
        }
      });
      return;
    }
    // An empty title passes null so GTK picks its own. Folder mode is chosen by options.directory.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent(),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The callback is moved to the heap for the signal. The destroy notify deletes it when the
    // connection ends, so on_open_response may call it without owning it.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(on_open_response), new OpenDone(std::move(done)),
        [](gpointer data, GClosure*) { delete static_cast<OpenDone*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void message(MessageDialogOptions options, MessageDone done) override {
    if (!gtk::on_ui_thread()) {
      post([this, options = std::move(options), done = std::move(done)]() mutable {
        message(std::move(options), std::move(done));
      });
      return;
    }
    // A cancel label makes a question with Cancel and OK. Without one it is an info box with only
    // OK. Closing either box any other way reports false.
    const bool question = options.cancel_label.has_value();
    GtkWidget* dialog = gtk_message_dialog_new(
        parent(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", options.text.c_str());
    std::string title = options.title;
    // With no title given, the product name from the app config is used.
    if (title.empty() && app_) title = app_->config().product_name;
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (question) gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    // OK is added after Cancel, and its label falls back to "OK".
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_message_response), new MessageDone(std::move(done)),
        [](gpointer data, GClosure*) { delete static_cast<MessageDone*>(data); }, GConnectFlags{});
    gtk_widget_show(dialog);
    if (answers_) {
      // The real dialog is shown; the seam presses its button a moment later.
      g_object_ref(dialog);
      // Only a boolean true presses OK. A missing entry, a read failure or any other value presses
      // Cancel, 300 ms after the box appears.
      next_answer([dialog](std::optional<nlohmann::json> answer) {
        const int response =
            answer && answer->is_boolean() && answer->get<bool>() ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL;
        struct Press {
          GtkWidget* dialog;
          int response;
        };
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, kSeamAnswerDelayMs,
            [](gpointer data) -> gboolean {
              auto* press = static_cast<Press*>(data);
              // If the box was already answered, on_message_response has destroyed and hidden it,
              // so the press is skipped. The extra reference keeps the pointer valid until then.
              if (gtk_widget_get_visible(press->dialog))
                gtk_dialog_response(GTK_DIALOG(press->dialog), press->response);
              return G_SOURCE_REMOVE;
            },
            new Press{dialog, response},
            [](gpointer data) {
              // Runs once the timeout source is removed. It drops the reference taken for the seam
              // and frees Press.
              auto* press = static_cast<Press*>(data);
              g_object_unref(press->dialog);
              delete press;
            });
      });
    }
  }

 private:
  // Without an app handle the work is discarded and its callback never runs.
  void post(std::function<void()> work) {
    if (app_) app_->ui().post(std::move(work));
  }

  // The main window, when it is on screen, so that the dialog stands in front of it.
  GtkWindow* parent() const {
    // Returns null when there is no handle or the main window is missing, is not a GtkAppWindow,
    // or is hidden or closed. A closed window's is_visible error counts as hidden. The dialog then
    // has no transient parent.
    if (!app_) return nullptr;
    auto window = std::dynamic_pointer_cast<gtk::GtkAppWindow>(app_->window("main"));
    if (!window || !window->is_visible().value_or(false)) return nullptr;
    return window->gtk_window();
  }

  // Reads the answers file again for every dialog (without blocking the loop), so that a test
  // may add answers while the program runs.
  void next_answer(std::function<void(std::optional<nlohmann::json>)> use) {
    // The index is taken when the dialog is created, in call order. So the first dialog reads
    // entry 0 and the second entry 1, even if their file reads finish out of order.
    const std::size_t index = used_++;
    const gtk::GObjectPtr<GFile> file(g_file_new_for_path(answers_->c_str()));
    struct Pending {
      std::size_t index;
      std::function<void(std::optional<nlohmann::json>)> use;
    };
    g_file_load_contents_async(
        file.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          char* contents = nullptr;
          gsize length = 0;
          std::optional<nlohmann::json> answer;
          // A failed read leaves answer empty, but use still runs, so the dialog is still answered
          // (as cancel).
          if (g_file_load_contents_finish(G_FILE(source), result, &contents, &length, nullptr, nullptr)) {
            const gtk::GCharPtr held(contents);
            answer = gtk::dialog_answer_at(std::string_view(contents, length), pending->index);
          }
          pending->use(std::move(answer));
          delete pending;
        },
        new Pending{index, std::move(use)});
  }

  // Only ACCEPT with a non-null filename yields a path. Cancel, closing, or a null filename yields
  // an empty optional.
  static void on_open_response(GtkNativeDialog* chooser, gint response, gpointer data) {
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (const gtk::GCharPtr path{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))}) chosen = path.get();
    }
    (*static_cast<OpenDone*>(data))(std::move(chosen));
    // Let go of the chooser once its signal has finished.
    g_idle_add(
        [](gpointer object) -> gboolean {
          g_object_unref(object);
          return G_SOURCE_REMOVE;
        },
        chooser);
  }

  // Every response other than OK reports false. The widget is destroyed only after done returns,
  // which also ends the connection and frees the callback.
  static void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    (*static_cast<MessageDone*>(data))(response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  std::optional<AppHandle> app_;
  std::optional<std::filesystem::path> answers_;
  // Advanced only on the UI thread, once per seam-answered dialog of either kind.
  std::size_t used_ = 0;
};

}  // namespace

// The concrete class stays in the unnamed namespace, so this factory is the only way to obtain it.
std::unique_ptr<Plugin> make_dialogs_plugin() { return std::make_unique<GtkDialogs>(); }

}  // namespace quorvan::framework
