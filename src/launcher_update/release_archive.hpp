#pragma once
// Unpacking a launcher release: a gzip-compressed tar of the launcher's folder. The archive comes
// from the network (though signed), so it is read as hostile: only folders, regular files and
// symbolic links that stay inside are made, nothing lands outside the destination, nothing is
// written through a link, and the unpacked size is bounded.
#include <cstdint>
#include <filesystem>

#include "core/result.hpp"

namespace vessmark {

inline constexpr const char* invalid_release_format_text = "invalid updater binary format";

struct ArchiveLimits {
  std::uint64_t max_bytes = std::uint64_t{2} << 30;  // all files together, unpacked
  std::uint64_t max_entries = 100'000;
};

// Unpacks the archive at `archive` into the folder `destination`, which must exist and be empty.
// A file that is not a gzip-compressed tar fails with "invalid updater binary format"; a damaged
// one, an entry that would land outside, a device, FIFO or hard link, a name given twice or too
// much data fails with its own text. On failure the destination may hold part of the archive: the
// caller removes it. Blocks; any thread.
Status unpack_release_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                              ArchiveLimits limits = {});

}  // namespace vessmark
