#pragma once
// The GTK 3 + WebKitGTK 4.1 shell. The application's asset scheme is `vessmark` (app_origin.hpp).
// Setting VESSMARK_WEBDRIVER=1 in the environment (tests only) lets WebKitWebDriver drive the
// windows: web views are then created "controlled by automation".
#include "shell/shell.hpp"

#include <memory>

namespace vessmark {

// Main thread, before anything else touches GTK.
std::unique_ptr<Shell> make_gtk_shell(ShellOptions options);

}  // namespace vessmark
