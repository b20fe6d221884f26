#pragma once
// The launcher's own pages, served by the application's asset scheme. For now one small page that
// shows the launcher is alive: the settings it holds and the launcher links it receives.
#include <string_view>

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace vessmark {

// The asset at `path` on the application origin (still percent-encoded, "/" at least), or a 404.
// Any thread.
Result<Asset> launcher_page_asset(std::string_view path);

}  // namespace vessmark
