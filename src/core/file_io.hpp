#pragma once
// Whole-file reads. (The all-or-nothing write of a record is replace_file_durably, beside the other
// steps of a durable write.)
//
// Every file the launcher reads comes from a folder that anyone on the machine may have touched, so
// one rule holds for all of them: only a regular file is read, it is opened without blocking (a FIFO
// or a device must never stall a thread), and it is read up to a size cap that its caller chooses.
// Anything else counts as unreadable.
//
// Any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/durable_files.hpp"  // replace_file_durably, for the files read here
#include "core/file_descriptor.hpp"
#include "core/result.hpp"

namespace vessmark {

// Size caps of the files the launcher reads whole. Records are small; a manifest lists a client.
inline constexpr std::size_t record_file_cap = 1u << 20;      // launcher.json, installed.json, profiles.json
inline constexpr std::size_t manifest_file_cap = 16u << 20;   // a revision's .manifest.json
inline constexpr std::size_t plugin_file_cap = 16u << 20;     // a plugin's script files

// An open regular file and its size.
struct RegularFile {
  FileDescriptor file;
  std::uint64_t size = 0;
};

// Opens `path` for reading when it is a regular file (a symbolic link is followed), without ever
// blocking on the open; anything else fails with the system's text ("Is a directory", or "Not a
// regular file" for a FIFO, socket or device).
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The failure of a FIFO, socket or device.
inline constexpr std::string_view not_a_regular_file = "Not a regular file";

// How a regular file is opened under the rule above, for an open relative to a folder held open
// (openat and its kin); `regular_file` then checks what was opened.
int regular_file_open_flags();
// The rule above for `opened`, just opened with regular_file_open_flags: the file and its size, or
// the system's text ("Is a directory", or not_a_regular_file).
Result<RegularFile> regular_file(FileDescriptor opened);

// The file's bytes under the rule above, or the system's error text. A file larger than `max_bytes`
// fails with "File too large" and nothing of it is kept.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace vessmark
