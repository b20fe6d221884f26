#pragma once
// What belongs in platform/: every service of the operating system whose form differs from one
// system to another, each behind a small interface named for what it does, so that no subsystem
// calls such a thing itself. The interfaces are the headers here; each system's backend lives in
// platform/{system}/ (platform/linux/ now), and the build links the one of the system it builds
// for. What means the same everywhere stays outside: opening, reading, writing and flushing files
// and folders (core/file_io.hpp, core/durable_files.hpp, with the one owner of an open handle,
// core/file_descriptor.hpp), and the system's plain socket calls (bind, connect, read).
//
// Two kinds of interface:
//   - services a subsystem is handed, so that tests can hand it fakes: the record below (known
//     folders, the credential store, starting programs, opening addresses and folders, the Discord
//     pipe, the link scheme; environment.hpp, media_registry.hpp, instance_channel.hpp beside them);
//   - system steps called directly, each a handful of functions: a program started so that it
//     reports when it is up and the watch over the one that started this process
//     (reporting_program.hpp); handles handed on to another program, and the one rule by which a
//     handed-on number reads (handle_handover.hpp); the file system's facts, rights, private
//     folders and the exchange of two folders (file_system.hpp); locks only this user can hold
//     (private_locks.hpp); sockets made, accepted and sent on for this process alone
//     (sockets.hpp); and many sockets waited on from one thread (socket_poller.hpp).
//
// The executable fills the record from the backend of its system, tests fill it with the fakes
// they need.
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
