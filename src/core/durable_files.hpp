#pragma once
// The steps every write that must outlast a crash or a power cut is made of: making a new file, a
// folder or a link without ever following a link or replacing what is there, writing every byte,
// giving a file its size and permissions, and flushing a file's contents, a folder's entries or a
// whole tree of new files and folders to disk. Whoever writes a file that must survive (an unpacked
// release, an installed revision or plugin, a download, a note for the next start, a record) goes
// through these, so that each is done one way.
//
// Any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_descriptor.hpp"
#include "core/result.hpp"

namespace vessmark {

// Why making a new file, folder or link failed: the system's text, and whether the name was taken
// already (an unpacked tree tells an entry its archive names twice by it).
struct MakeFailure {
  std::string text;
  bool name_taken = false;
};
template <typename T = void>
using MakeResult = std::expected<T, MakeFailure>;

// Opens `path` as a new regular file for writing, with `permissions` less the creation mask: never
// through a link in its last piece and never over anything already there (name_taken). No program
// started meanwhile inherits it.
MakeResult<FileDescriptor> create_new_file(const std::filesystem::path& path, std::filesystem::perms permissions);

// The same after removing whatever `path` names (a link itself, never what it leads to): for a
// folder of the caller's own, where a name may hold what an earlier step or run left.
MakeResult<FileDescriptor> create_file_anew(const std::filesystem::path& path, std::filesystem::perms permissions);

// Opens `path` for appending, making it with `permissions` less the creation mask when it is
// missing; never through a link in its last piece. No program started meanwhile inherits it.
Result<FileDescriptor> open_for_appending(const std::filesystem::path& path, std::filesystem::perms permissions);

// Makes the folder `path` with `permissions` less the creation mask. A real folder there already
// counts as made; anything else there (a file, a link) is name_taken.
MakeResult<> make_folder(const std::filesystem::path& path, std::filesystem::perms permissions);

// Makes the folder `path` and every missing folder above it, each with `permissions` less the
// creation mask, and flushes each one it made into the folder that holds it, so that a power cut
// never loses a folder that a record was then written into. A real folder there already counts as
// made. A failure is "{path}: {system's text}", naming the folder that could not be made or flushed.
Status make_folders_durably(const std::filesystem::path& path, std::filesystem::perms permissions);

// Makes `path` a symbolic link to `target`; name_taken when anything is there already.
MakeResult<> make_link(const std::filesystem::path& path, std::string_view target);

// Writes every byte of `bytes` to the open file `fd`, going on where an interrupted or short write
// stopped; a failure is the system's text.
Status write_whole(int fd, std::string_view bytes);

// The same at `offset` of the file, whatever its position.
Status write_at(int fd, std::uint64_t offset, std::string_view bytes);

// Gives the open file `size` bytes: what no write reached reads as zeros.
Status set_file_size(int fd, std::uint64_t size);

// Gives the open file exactly `permissions`, whatever the creation mask took from them.
Status set_permissions(int fd, std::filesystem::perms permissions);

// Closes `file`, reporting what the system reports only then.
Status close_file(FileDescriptor file);

// Flushes the contents of the open file `fd` to disk.
Status flush_file(int fd);

// Flushes the entries of `folder` (its names, not their contents) to disk, so that a file made or
// renamed in it is found there after a power cut. A failure names the folder.
Status sync_folder(const std::filesystem::path& folder);

// Starts taking what was written to the open file `fd` to the disk, without waiting for it: by the
// time the file is flushed (flush_tree), most of it is there. Only a head start: it never fails.
void start_write_back(int fd);

// Flushes a tree that is about to be renamed into place: the contents of every file in `folder` and
// below it, and the entries of `folder` and of every folder below it (a link is flushed as its
// folder's entry, never followed), and nothing else the file system holds, so the wait follows
// what was written here and not what other programs wrote. The flushes overlap on a few threads,
// where one after another each would wait for the disk in turn; files whose write-back began as
// they were written (start_write_back) cost little more than the disk's own flush. A failure is
// "{path}: {system's text}" for the first entry that could not be flushed.
Status flush_tree(const std::filesystem::path& folder);

// Writes `bytes` to `file` as a new file (create_new_file) with `permissions`, and flushes it and
// the folder around it to disk. A failure is "{path}: {system's text}", naming the folder when the
// folder could not be flushed and `file` otherwise; a file the failure left half-written is removed
// again.
Status write_new_file_durably(const std::filesystem::path& file, std::string_view bytes,
                              std::filesystem::perms permissions);

// Writes `bytes` to `file` (create_file_anew) with `permissions`, starts its write-back and closes
// it, without waiting for the disk: for a staging folder that is nobody's until it is swapped in,
// and that a crash leaves to be made afresh (flush_tree flushes the whole folder before it is
// swapped in). On failure nothing of the file is left, and the error is "{file}: {system's text}".
Status write_staged_file(const std::filesystem::path& file, std::string_view bytes, std::filesystem::perms permissions);

// The one way a record (settings, profiles, the installed record, window state, a desktop entry)
// is written: the bytes go to a new temporary file of a unique name beside `file` (made
// exclusively, never through a link), are flushed, and are renamed over `file`; then the folder's
// entries are flushed. A reader sees the old content or the new, never a part, and so does a start
// after a crash or a power cut. The rename replaces whatever `file` names (a link itself, never
// what it leads to), whatever its permissions; a new record gets `permissions` less the creation
// mask. On failure `file` keeps its old content and the temporary file is removed again, and the
// error is "{file}: {system's text}" ("{folder}: ..." when only the folder's flush failed). A
// temporary that a killed save left behind is never read and never reused; a save that succeeds
// removes those of its record (only regular files of that record's temporary name, and only those
// that no save still holds: each save locks its own until the rename).
Status replace_file_durably(const std::filesystem::path& file, std::string_view bytes,
                            std::filesystem::perms permissions = std::filesystem::perms(0644));

}  // namespace vessmark
