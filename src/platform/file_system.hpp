#pragma once
// What the file system tells and does beyond plain reads and writes (core/file_io.hpp,
// core/durable_files.hpp): the facts about an entry that a check of a launcher's folders rests on
// (its kind, its owner, an identity that outlives a rename), what this user may do there, a small
// file of this user's read without following a link, a new private folder, and the exchange of two
// folders in one step. The build picks the system's backend (platform/linux/file_system.cpp).
//
// Any thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

namespace vessmark {

// What the checks ask of a file or folder, `path` itself (a link is not followed).
struct FileFacts {
  bool folder = false;
  bool regular_file = false;
  // It belongs to the user this process acts for (the one that owns what this process makes).
  bool own = false;
  // Names the file while it exists: another file, even one at the same path later, has another.
  std::string identity;
};
std::optional<FileFacts> file_facts(const std::filesystem::path& path);

// Whether this user may add, remove and rename the entries of `folder`.
bool may_change_entries(const std::filesystem::path& folder);

// Whether this user may rename `entry` within its folder: it may change the folder's entries, and
// where others share the folder (one like /tmp, where only owners may rename) this user owns the
// folder or the entry.
bool may_rename(const std::filesystem::path& entry);

// Whether this user may run `program`.
bool may_run(const std::filesystem::path& program);

// The bytes of the small regular file `path` of this user, read without following a link and
// without waiting on anything that is not a file; nothing when it is not one or holds `limit`
// bytes or more.
std::optional<std::string> read_own_small_file(const std::filesystem::path& path, std::size_t limit);

// This user's number, as a text for names of this user's own files.
std::string this_user_text();

// Makes a new folder that only this user may open, named `prefix` followed by six characters.
Result<std::filesystem::path> make_private_unique_folder(const std::string& prefix);

// Exchanges the two folders in one step: each path then names the other's content.
Status exchange_folders(const std::filesystem::path& a, const std::filesystem::path& b);

// The same where the file system has such a step: false, with nothing changed, where it has none
// (some network, user-space and older file systems, an older kernel), so that the caller can take
// another way. Any other refusal (no right to, a folder in use, another file system) is an error:
// the other way would meet it too, after it had given up the folder it was to replace.
Result<bool> exchange_folders_where_supported(const std::filesystem::path& a, const std::filesystem::path& b);

// A lock on `folder` (a real folder, not a link), kept while the handle given lives and let go
// however this process ends: whoever asks for a lock on the same folder meanwhile, in this process
// or another, is told that it is locked. A lock forbids nothing by itself; it tells a start of
// another launcher, which clears what a killed install left, that an install still fills the
// folder. The handle when the lock is taken; nothing while another holds the lock, or when the
// folder locked is no longer the one `folder` names (taken away meanwhile); an error (the system's
// text) when there is no folder to lock.
Result<std::optional<FileDescriptor>> lock_folder(const std::filesystem::path& folder);

// Makes `folder` afresh for an install to fill, open to this user alone, and locks it (lock_folder)
// while the handle given lives: whatever an earlier install left under that name goes first.
// Nothing, with nothing removed, when another install holds the lock of what is there or takes the
// new folder before this one could; an error (the system's text) when the folder cannot be made or
// locked.
Result<std::optional<FileDescriptor>> make_locked_folder(const std::filesystem::path& folder);

}  // namespace vessmark
