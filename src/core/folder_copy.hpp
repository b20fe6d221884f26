#pragma once
// A folder copied whole to another file system, where a rename cannot take it: what a move across
// two disks is made of. Any thread.
#include <filesystem>

#include "core/result.hpp"

namespace vessmark {

// Copies the folder `from` with everything in it to `to`, which must not be there yet, through
// `staging`, a name of the copy's own beside `to` (whatever lies there first is removed): the copy
// is made there, flushed, renamed to `to` and the folder around it flushed, so that `to` holds the
// whole copy or is not there at all, after a kill or a power cut too. `from` may be a link to the
// folder; below it files keep their permission bits and links their targets (never followed), and
// what holds no data (a socket, a FIFO, a device) is left out. On failure `to` is untouched and
// `staging` removed again; the error is "{path}: {system's text}" for the first entry that failed.
// `from` is never changed.
Status copy_folder_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::filesystem::path& staging);

}  // namespace vessmark
