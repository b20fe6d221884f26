#pragma once
// What a start does about an install that was cut off (a kill, a power cut, a logout) after it had
// swapped the new release in and before it knew that the new launcher runs: when the new release
// cannot run, the release it replaced still lies in the install's staging folder beside the install
// folder, and goes back in its place.
//
// Which folder is which is written down before the swap: the staging folder holds a note naming
// the install folder as it was then (its device and inode). After the swap the folder of that
// identity lies in the staging folder: it is the replaced release. Before the swap (or after the
// swap was undone) the staging folder holds a release that was never installed, which is left
// alone. Only folders a release unpacked (holding the release marker) and this user owns are
// touched, and the swap back is one rename, so a kill at any moment leaves either the state before
// it or the state after it.
#include <chrono>
#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "launcher_update/install_folder.hpp"

namespace vessmark {

// The note's name in a staging folder.
inline constexpr const char* replaced_release_note_name = "replaces";

// Writes the note in `staging` that names the install folder as it is now, and flushes it. Before
// the swap. Any thread.
Status note_replaced_release(const std::filesystem::path& staging, const InstallFolder& install);

// The replaced release of an unfinished install beside `install`: the folder in a staging folder
// whose identity its note names. Any thread.
std::optional<std::filesystem::path> find_replaced_release(const InstallFolder& install);

// For a launch of `executable` whose setup failed: puts the replaced release of an unfinished install
// back in the install folder and answers the launcher to start in this launch's place. Holds the
// update gate alone meanwhile, so that of two launches doing this at once only the first swaps: the
// other finds its own program moved out of the install folder and answers the launcher that is there
// now. Answers nothing when there is nothing to put back. Give up single instance first: launches
// that wait for it hold the gate. Main thread, once the launch's setup has failed.
Result<std::optional<std::filesystem::path>> put_back_replaced_release(
    const std::filesystem::path& executable, std::chrono::milliseconds gate_limit = std::chrono::seconds(10),
    const std::optional<std::filesystem::path>& gate_folder = std::nullopt);

}  // namespace vessmark
