#pragma once
// Unpacking a launcher release: a gzip-compressed tar of the launcher's folder. The archive comes
// from the network (though signed), so it is read as hostile: zlib inflates it (checking each
// gzip member's CRC-32 and length), libarchive's tar reader alone reads the tar dialects (ustar,
// pax, GNU, sparse forms) and is given only a bounded stretch of the stream past the start of an
// entry's headers while it reads them; the raw headers of each entry pass the check of
// tar_headers.hpp (no forms a release never holds, names kept byte for byte), and every entry
// then meets the rules of release_tree.hpp: only folders, regular files and symbolic
// links that stay inside are made, nothing lands outside the destination, nothing is written
// through a link, and the unpacked size and entry count are bounded.
#include <filesystem>

#include "core/result.hpp"
#include "launcher_update/release_tree.hpp"

namespace vessmark {

inline constexpr const char* invalid_release_format_text = "invalid updater binary format";

// Unpacks the archive at `archive` into the folder `destination`, which must exist and be empty,
// and flushes what it made to disk (one flush of the destination's file system). A file that is
// not a gzip-compressed tar fails with "invalid updater binary format"; a damaged one ("the
// release archive is damaged: ..." naming the check that failed), one cut short, an entry that
// would land outside, a device, FIFO, hard link or header of another type, a name given twice or
// too much data fails with its own text. On failure the destination may hold part of the archive: the caller removes it.
// Blocks; any thread.
Status unpack_release_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                              ArchiveLimits limits = {});

}  // namespace vessmark
