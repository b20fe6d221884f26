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

// The application event that carries links handed over by a later launch: a JSON array of
// link texts.
inline constexpr const char* new_deep_link_event = "deep-link://new-url";

// The payload of the new-link event: a JSON array of link texts, handled as handle_deep_links
// does. A payload that is not such an array as a whole (not JSON, anything after the array, an
// element that is no text or no URL) is ignored altogether. The thread that raised the event.
void on_deep_link_event(Shell& shell, AppState& state, std::string_view payload_json);

// Subscribes on_deep_link_event to the new-link event for the rest of the process. Once, at the
// end of setup.
void listen_deep_link_events(Shell& shell, AppState& state);

// A later launch handed over its arguments (program path first): exactly one argument that is a
// `kvo` link is raised as the new-link event (a list of that one link), then the main window is
// brought forward. Main thread.
void on_second_instance(Shell& shell, AppState& state, const std::vector<std::string>& args);

// The links this launch was started with: its one argument when that is a `kvo` link.
std::vector<Url> current_deep_links(const std::vector<std::string>& args);

}  // namespace vessmark
