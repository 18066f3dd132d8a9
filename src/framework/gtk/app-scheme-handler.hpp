#pragma once
// Serves the embedded page under quorvan://app/ to one web context.
#include <webkit2/webkit2.h>

#include <string>

namespace quorvan::config {
class EmbeddedPage;
}

namespace quorvan::framework::gtk {

// The page and the policy must outlive the context.
void register_app_scheme(WebKitWebContext* context, const config::EmbeddedPage& page, std::string base_policy);

}  // namespace quorvan::framework::gtk
