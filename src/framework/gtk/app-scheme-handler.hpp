#pragma once
// Serves the embedded page under quorvan://app/ to one web context.
#include <webkit2/webkit2.h>

#include <string>

namespace quorvan::config {
class EmbeddedPage;
}

namespace quorvan::framework::gtk {

// The page and the policy must outlive the context. The policy is read at every request (on the
// main thread), so a change made before the first document is served applies to every document.
void register_app_scheme(WebKitWebContext* context, const config::EmbeddedPage& page, const std::string& base_policy);

}  // namespace quorvan::framework::gtk
