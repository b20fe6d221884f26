#pragma once
// How a hub install's staged plugin folder takes the place of the installed one in the user plugin
// folder, so that a kill or a power cut at any moment leaves the old plugin whole or the new one,
// and how a start puts back or clears what a kill between two steps left.
//
// One install at a time (the hub install's flag) and the start before any install; any thread.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

// The folder the download fills, and the one the installed plugin is moved aside to while the new
// one takes its name; both begin with ".", so the scan never lists them.
std::string plugin_staging_name(std::string_view id);
std::string plugin_aside_name(std::string_view id);

// Gives the flushed staging folder of `id` the plugin's name in `user_root`, and flushes the user
// plugin folder's entries. An installed folder of that name changes places with it in one step
// and is then removed under the staging folder's name. Where the file system has no such step, the
// installed folder is moved aside first and removed once the new one is in place; a kill between
// the two renames leaves the old one aside, for clear_interrupted_plugin_installs to put back.
// Errors: "could not replace {id}: {text}" with nothing changed, "could not install {id}: {text}"
// with the installed folder back in place where it could be, the staging folder kept either way;
// or "{name}: {text}" when the user plugin folder could not be flushed, the new plugin in place.
Status swap_plugin_into_place(const std::filesystem::path& user_root, const std::string& id, std::string_view name);

// Clears what killed installs left in the user plugin folder, for every valid id: puts back a
// plugin folder that an install moved aside and a kill kept from its new one (a hub install folder
// named as moved aside with no entry of that id beside it), removes one moved aside beside the
// plugin in place, and removes the staging folder (a part of a plugin, or the old plugin that an
// exchange left under its name). The plugin in place is never touched, nor anything of an id whose
// staging folder an install holds (one of another launcher may be under way). Failures are left
// for the next start or install to try again.
void clear_interrupted_plugin_installs(const std::filesystem::path& user_root);

}  // namespace vessmark
