/*
 * Copies a folder tree into a fresh staging folder and renames that to its destination, so the
 * destination appears whole or not at all. copy_folder_durably clears staging and calls copy_into,
 * which checks the source, fills staging through copy_entries and copy_file, flushes the tree,
 * renames without replacing and flushes the destination's parent; a failure removes staging again.
 */
#include "core/folder_copy.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/durable_files.hpp"
#include "core/file_descriptor.hpp"
#include "core/os_error.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

Status failed_on(const fs::path& path, const std::string& text) { return fail(path.string() + ": " + text); }

Status failed_on(const fs::path& path, const std::error_code& error) { return failed_on(path, os_error_text(error)); }

// The source is opened without following a link or blocking, and the target is made exclusively; a
// partly written target stays until staging is removed.
Status copy_file(const fs::path& from, const fs::path& to, fs::perms permissions) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return failed_on(from, os_error_text(errno));
  auto out = create_new_file(to, permissions);
  if (!out) return failed_on(to, out.error().text);
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed_on(from, os_error_text(errno));
    if (got == 0) break;
    if (auto written = write_whole(out->get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        !written) {
      return failed_on(to, written.error());
    }
  }
  // The creation mask may have narrowed the mode given at creation; this restores the source's
  // exact bits.
  if (auto set = set_permissions(out->get(), permissions); !set) return failed_on(to, set.error());
  // Only a head start: flush_tree later waits for the disk before the rename.
  start_write_back(out->get());
  if (auto closed = close_file(std::move(*out)); !closed) return failed_on(to, closed.error());
  return {};
}

// Links are remade with the same target text, folders take the source's permissions and are
// recursed into, and regular files are copied; FIFOs, sockets and devices are skipped.
Status copy_entries(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::directory_iterator entries(from, error);
  if (error) return failed_on(from, error);
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::path source = entries->path();
    const fs::path target = to / source.filename();
    const fs::file_status status = entries->symlink_status(error);
    if (error) return failed_on(source, error);
    if (fs::is_symlink(status)) {
      const fs::path link = fs::read_symlink(source, error);
      if (error) return failed_on(source, error);
      if (auto made = make_link(target, link.native()); !made) return failed_on(target, made.error().text);
    } else if (fs::is_directory(status)) {
      if (auto made = make_folder(target, status.permissions()); !made) return failed_on(target, made.error().text);
      if (auto copied = copy_entries(source, target); !copied) return copied;
    } else if (fs::is_regular_file(status)) {
      if (auto copied = copy_file(source, target, status.permissions()); !copied) return copied;
    }
  }
  // A failed increment ends the loop with `error` set, reported against the folder being listed.
  if (error) return failed_on(from, error);
  return {};
}

Status copy_into(const fs::path& from, const fs::path& to, const fs::path& staging) {
  std::error_code error;
  // `from` itself may be a link to the folder: what it leads to is copied.
  const fs::file_status status = fs::status(from, error);
  if (error) return failed_on(from, error);
  if (!fs::is_directory(status)) return failed_on(from, os_error_text(ENOTDIR));
  if (auto made = make_folder(staging, status.permissions()); !made) return failed_on(staging, made.error().text);
  if (auto copied = copy_entries(from, staging); !copied) return copied;
  // The files so far only had write-back started; this waits for them and every folder's entries
  // before the rename.
  if (auto flushed = flush_tree(staging); !flushed) return flushed;
  // Never over anything: whatever came to be at `to` meanwhile stays as it is.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return failed_on(to, os_error_text(errno));
  }
  // The new name lies in the parent's entries, flushed so the rename survives a power cut.
  return sync_folder(to.parent_path());
}

}  // namespace

Status copy_folder_durably(const fs::path& from, const fs::path& to, const fs::path& staging) {
  // A staging folder that a kill left is never trusted: the copy starts empty.
  std::error_code error;
  // remove_all of a missing path is no error, so a first copy passes here too.
  fs::remove_all(staging, error);
  if (error) return failed_on(staging, error);
  Status copied = copy_into(from, to, staging);
  // The removal's own error is dropped; the caller sees the copy's failure.
  if (!copied) fs::remove_all(staging, error);
  return copied;
}

}  // namespace vessmark
