#pragma once
// Opening web addresses in the user's browser and the launcher's folders in the file manager.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vessmark {

// Opens an absolute http or https address in its normalised form. Another scheme is refused with
// "refusing to open {}" holding the text as given, and nothing is started; a text that is no
// absolute URL fails with the URL parser's text. Any thread (also the game window's handlers).
Status open_external_url(Opener& opener, std::string_view text);

// The folder of a kind: "plugins" (the user's plugin folder), "screenshots" or "logs"; any other
// kind fails with "no folder called {}". Setup must have made the bridge first, whatever the kind.
// Any thread; creates nothing.
Result<std::filesystem::path> launcher_folder(AppState& state, const KnownFolders& folders, std::string_view kind);

// Finds the folder of a kind, creates it with its missing parents and shows it in the file manager;
// answers its path (not valid Unicode replaced by U+FFFD). Main thread.
Result<std::string> open_launcher_folder(AppState& state, const Platform& platform, std::string_view kind);

}  // namespace vessmark
