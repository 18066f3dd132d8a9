#pragma once
// Signed self-update. Its settings (endpoint, public key, install mode) come from the
// configuration; its operations arrive with the update loop.
#include "framework/plugin.hpp"

#include <memory>

namespace quorvan::framework {

class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
};

class NullUpdater final : public UpdaterPlugin {};

// Provided by the platform backend linked into the program.
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace quorvan::framework
