#pragma once
// Serves a DbusMenuModel as com.canonical.dbusmenu on one object path of a bus connection and
// reports the host's clicks. Lives on the thread whose main context was current when it was
// exported (the UI thread); calls arrive there.
#include "framework/gtk/dbusmenu-model.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quorvan::framework::gtk {

class DbusMenuServer {
 public:
  using OnClicked = std::function<void(const std::string& entry_id)>;

  [[nodiscard]] static Result<std::unique_ptr<DbusMenuServer>> export_on(GDBusConnection* connection,
                                                                         const std::string& path, DbusMenuModel model,
                                                                         OnClicked on_clicked);
  // Unexports the object.
  ~DbusMenuServer();
  DbusMenuServer(const DbusMenuServer&) = delete;
  DbusMenuServer& operator=(const DbusMenuServer&) = delete;

  struct State;

 private:
  DbusMenuServer(GDBusConnection* connection, guint registration, std::shared_ptr<State> state);

  GObjectPtr<GDBusConnection> connection_;
  guint registration_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvan::framework::gtk
