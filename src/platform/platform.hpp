#pragma once
// The OS services the launcher uses, each behind its own interface: the executable fills this from
// the backend of its system, tests fill it with the fakes they need.
#include <memory>

#include "platform/credential_store.hpp"
#include "platform/discord_pipe.hpp"
#include "platform/known_folders.hpp"
#include "platform/opener.hpp"

namespace vessmark {

struct Platform {
  std::shared_ptr<const KnownFolders> known_folders;
  std::shared_ptr<CredentialStore> credential_store;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<DiscordPipeConnector> discord_pipe;
};

}  // namespace vessmark
