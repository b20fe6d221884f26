#pragma once
// The OS services the launcher uses, each behind its own interface: the executable fills this from
// the backend of its system, tests fill it with the fakes they need.
#include <filesystem>
#include <memory>

#include "platform/credential_store.hpp"
#include "platform/discord_pipe.hpp"
#include "platform/known_folders.hpp"
#include "platform/opener.hpp"
#include "platform/process_starter.hpp"
#include "platform/scheme_registrar.hpp"

namespace vessmark {

struct Platform {
  std::shared_ptr<const KnownFolders> known_folders;
  std::shared_ptr<CredentialStore> credential_store;
  std::shared_ptr<ProcessStarter> process_starter;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<DiscordPipeConnector> discord_pipe;
  std::shared_ptr<SchemeRegistrar> scheme_registrar;
  // The running executable's path as found at start (before a self-update could replace the file),
  // or the system's text when it could not be found.
  Result<std::filesystem::path> executable_path;
};

}  // namespace vessmark
