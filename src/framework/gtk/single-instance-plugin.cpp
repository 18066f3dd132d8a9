/*
 * Makes the Linux single-instance plug-in. At initialize it gathers this process's own arguments
 * and working folder, finds the per-user instance folder and asks claim_instance either to make
 * this process the first one or to hand those to the first. After a hand-over, initialize returns
 * PluginStart{true, 0} and keeps nothing. Otherwise it keeps the server, whose hand-overs reach
 * the callback on the UI thread, until shutdown destroys it.
 */
#include "framework/single-instance.hpp"

#include "framework/app-handle.hpp"
#include "framework/config-view.hpp"
#include "framework/gtk/glib-handles.hpp"
#include "framework/gtk/instance-channel.hpp"

#include <glib.h>

#include <unistd.h>

namespace quorvan::framework {
namespace {

// A working folder that cannot be read becomes an empty string rather than a failure, so the
// hand-over still goes out.
std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// This process's own command line, read back byte for byte.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  gchar* contents = nullptr;
  gsize length = 0;
  // An unreadable file gives an empty list, and the hand-over then carries no arguments.
  if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) return args;
  const gtk::GCharPtr held(contents);
  std::string_view all(contents, length);
  // Splits at each NUL. "app\0-x\0" gives "app" and "-x": the final NUL empties the view, so no
  // trailing empty argument is added. A last piece without a NUL is still kept through npos.
  while (!all.empty()) {
    auto end = all.find('\0');
    args.emplace_back(all.substr(0, end));
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return args;
}

class LinuxSingleInstance final : public Plugin {
 public:
  explicit LinuxSingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single-instance"; }

  Result<PluginStart> initialize(AppHandle app) override {
    auto folder = gtk::instance_folder();
    if (!folder) return fail(folder.error());
    gtk::HandOver mine{own_arguments(), working_folder()};
    // Runs on the listening thread: the callback itself goes to the main thread.
    auto deliver = [app, callback = callback_](gtk::HandOver later) {
      app.ui().post([app, callback, later = std::move(later)]() mutable {
        if (callback) callback(app, std::move(later.args), std::move(later.cwd));
      });
    };
    auto claim = gtk::claim_instance(*folder, std::string(app_identifier(app.config())), mine, std::move(deliver));
    if (!claim) return fail(claim.error());
    // A handed-over claim has no server, so there is nothing to keep.
    if (claim->handed_over()) return PluginStart{true, 0};
    server_ = std::move(claim->server);
    return PluginStart{};
  }

  // Destroying the server is what ends the serving of later starts.
  void shutdown() override { server_.reset(); }

 private:
  SecondInstanceCallback callback_;
  std::unique_ptr<gtk::InstanceServer> server_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<LinuxSingleInstance>(std::move(callback));
}

}  // namespace quorvan::framework
