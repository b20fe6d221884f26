/*
 * Assembles the Linux Platform: one XdgKnownFolders over the process environment answers every
 * folder question, one SpawnProcessStarter serves both the process starter and the opener, and the
 * Discord connector gets the runtime folder, which is read once here.
 */
#include "platform/linux/linux_platform.hpp"

#include "platform/linux/desktop_scheme_registrar.hpp"
#include "platform/linux/process_facts.hpp"
#include "platform/linux/secret_service_store.hpp"
#include "platform/linux/spawn_process_starter.hpp"
#include "platform/linux/unix_discord_pipe.hpp"
#include "platform/linux/xdg_known_folders.hpp"
#include "platform/linux/xdg_opener.hpp"

namespace vessmark {

Platform make_linux_platform(std::string app_id) {
  auto folders = std::make_shared<XdgKnownFolders>(std::make_shared<ProcessEnvironment>(), app_id);
  // The runtime folder always has an answer (its last fallback is /tmp).
  auto runtime = folders->folder(KnownFolder::runtime).value_or("/tmp");
  auto starter = std::make_shared<SpawnProcessStarter>();
  auto executable = executable_path();
  // The XDG base folders are the parents of the application's own folders.
  std::shared_ptr<SchemeRegistrar> registrar;
  auto config_home = folders->folder(KnownFolder::roaming_app_data);
  auto data_home = folders->folder(KnownFolder::local_app_data);
  // Without the executable path or either application folder, the registrar stays null and the
  // Platform is built with no scheme registrar.
  if (executable && config_home && data_home) {
    // The parents of the application's data and config folders are passed, so the desktop entry
    // goes to the XDG base folders rather than into the application's own.
    registrar = std::make_shared<DesktopSchemeRegistrar>(*executable, data_home->parent_path(), config_home->parent_path(),
                                                         app_id + ".desktop", "Vessmark");
  }
  return Platform{
      .known_folders = std::move(folders),
      .credential_store = std::make_shared<SecretServiceStore>(),
      .process_starter = starter,
      .opener = std::make_shared<XdgOpener>(starter),
      .discord_pipe = std::make_shared<UnixDiscordPipeConnector>(std::move(runtime)),
      .scheme_registrar = std::move(registrar),
      .executable_path = std::move(executable),
  };
}

}  // namespace vessmark
