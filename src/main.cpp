// The launcher's process entry: report stack overflows, build the context on its own thread, then
// hand the main thread to the desktop shell for the rest of the process; the launch that becomes the
// running instance starts the media-registry helper.
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/startup/run.hpp"
#include "context/asset_serving.hpp"
#include "platform/linux/gstreamer_registry.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/process_facts.hpp"
#include "platform/linux/xdg_known_folders.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  using namespace vessmark;
  begin_process();
  // Before any library reads the environment: GLib keeps the folders it read for good.
  settle_base_folder_variables();
  const std::vector<std::string> args(argv, argv + argc);
  // First: a launch that waits at the update gate has started nothing yet.
  LaunchStart start = begin_launch(executable_path(), args);
  // The pages' media wait for it. The helper ships beside the executable; none there (or no
  // executable folder to look in), and nothing waits: the web engine scans for itself, as it would
  // without the launcher, and the line says why the pages' first sound may be late.
  const auto folder = executable_dir();
  const auto media_registry = std::make_shared<RegistryRefresh>();
  const auto start_media_registry = [media_registry, helper = folder ? *folder / "vessmark-media-registry"
                                                                     : std::filesystem::path()] {
    if (auto started = start_gstreamer_registry_refresh(*media_registry, helper); !started) {
      std::cerr << "vessmark: " << started.error() << std::endl;
    }
  };
  try {
    const AppContext context = build_context_on_its_own_thread();
    const Platform platform = make_linux_platform(context.identifier);

    ShellOptions options = launcher_shell_options(context, *platform.known_folders);
    options.media_gate = [media_registry](std::function<void()> open) { media_registry->when_settled(std::move(open)); };
    auto shell = make_gtk_shell(options);
    shell->set_asset_handler([&context](std::string_view path) -> Result<Asset> {
      return serve_page_asset(context.assets, path);
    });

    // A launch that puts back the release an unfinished update replaced runs it in its own place:
    // the helper it started would not end with it there.
    const int code = run_launcher(*shell, context, platform, args, std::move(start), start_media_registry,
                                  [media_registry] { media_registry->end(); });
    std::cout.flush();
    // The shell and the state are never torn down: server threads may still hold them.
    std::_Exit(code);
  } catch (const std::exception& error) {
    std::cerr << "error while running the launcher: " << error.what() << std::endl;
  } catch (...) {
    std::cerr << "error while running the launcher" << std::endl;
  }
  return fatal_exit_code;
}
