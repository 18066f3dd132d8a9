#pragma once
// The page's script interface, window.__QUORVAN__, as the source of a script that runs at the
// start of every document of the app's origin, before the page's own scripts.
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::framework {

// The name of the script message channel the interface posts its calls to.
inline constexpr std::string_view kMessageChannel = "quorvan";

struct ScriptInterfaceOptions {
  std::string channel = std::string(kMessageChannel);
  // The local file addresses' start ("http://127.0.0.1:<port>/<token>/"); empty when the page
  // has no local files (then convertFileSrc fails).
  std::string local_file_base;
  // The plug-in families whose script interface the page gets; "dialog" also replaces the page's
  // alert and confirm with native dialogs.
  std::vector<std::string> families;
};

std::string script_interface_source(const ScriptInterfaceOptions& options);

struct PageEvent;

// The body of the function that hands a batch of events to the page; its one argument is `batch`,
// the text of event_batch_text.
std::string_view event_delivery_body();

// The events of one batch as one JSON text, in their order: runs of events of one name,
// [name, [payload, ...], name, [payload, ...], ...], so that the page reads each name once a run
// and each payload as it is. The names must be plain (page-bridge.cpp's rule); the payloads are
// JSON text already.
std::string event_batch_text(const std::vector<PageEvent>& events);

}  // namespace quorvan::framework
