#pragma once
// Locks that only this user can take or hold: lock files in a folder of this user's that is closed
// to everyone else. Anything a user can read can be locked by that user, so a lock on a folder or
// file others may open would let any local user hold it. The build picks the system's backend
// (platform/linux/private_locks.cpp on Linux).
#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace vessmark {

// A lock file in a private folder. One thread.
class LockFile {
 public:
  enum class Mode { shared, alone };
  virtual ~LockFile() = default;
  // Takes the lock in `mode` without waiting: false while another holds it so that it cannot be
  // taken now, an error when it cannot be taken at all. It is let go when this is dropped (or this
  // process ends, whichever way).
  virtual Result<bool> try_take(Mode mode) = 0;
};

// A folder of this user's that no one else may use. Any thread.
class PrivateFolder {
 public:
  virtual ~PrivateFolder() = default;
  // Opens the lock file `name` in it, making it (for this user alone) when missing: only a regular
  // file of this user, never through a link.
  virtual Result<std::unique_ptr<LockFile>> open_lock(const std::string& name) = 0;
};

// Opens `folder`, making it (for this user alone) when missing, and accepts it only as a real
// folder, not a link, owned by this user and closed to everyone else. What is judged is the folder
// opened, so nothing can be swapped in between the check and the use. Any thread.
Result<std::unique_ptr<PrivateFolder>> open_private_folder(const std::filesystem::path& folder);

}  // namespace vessmark
