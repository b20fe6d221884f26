#pragma once
// `kvo` launcher links: parsing a link into what it asks for, keeping the newest one pending for
// the pages, and telling the pages with the `deep-link` event.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "core/url.hpp"

namespace vessmark {

class Shell;

// What a link asks for, or nothing for a link that is not a launcher link (another scheme, no
// host, a host other than play/open in any letter case). Any thread.
std::optional<DeepLink> parse_deep_link(const Url& link);

// A signed 64-bit decimal number: an optional "+" or "-", then digits only. Any thread.
std::optional<std::int64_t> parse_world_number(std::string_view text);

// Brings the main window forward (also for an empty list), then, for each launcher link in order,
// makes it the pending link and sends `deep-link`. Main thread.
void handle_deep_links(Shell& shell, AppState& state, const std::vector<Url>& links);

// A later launch handed over its arguments (program path first): exactly one argument that is a
// `kvo` link is handled, then the main window is brought forward. Main thread. The link goes to
// handle_deep_links directly rather than through an application event: the shell hands the
// arguments over on the main thread already, and an event would only add a JSON round trip that
// can fail and a name the pages could see.
void on_second_instance(Shell& shell, AppState& state, const std::vector<std::string>& args);

// The links this launch was started with: its one argument when that is a `kvo` link.
std::vector<Url> current_deep_links(const std::vector<std::string>& args);

}  // namespace vessmark
