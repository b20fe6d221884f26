#pragma once
// Where the web engine keeps what the pages store (local storage, IndexedDB: the player's choices
// among them) and its cache: `web-view` in the launcher's own local data and cache folders. Earlier
// releases left the choice to the engine, which kept both in folders named after the program in
// the user's data and cache folders; the first start that names its own folders takes them over.
// What the pages stored is never lost on the way: where the earlier folder cannot be renamed (it
// lies on another file system, as when the launcher's data folder is a link to another disk) it
// is copied, and where even that fails the engine stays on the earlier folder.
#include <filesystem>

#include "platform/known_folders.hpp"
#include "shell/shell.hpp"

namespace vessmark {

// The name the launcher's program has always had, which the engine named its folders after.
inline constexpr const char* earlier_web_view_program = "vessmark-launcher";

// `web-view` in the launcher's local data and cache folders; a folder the system cannot name is
// left empty (the engine's own choice). Any thread.
WebFolders launcher_web_folders(const KnownFolders& folders);

// The engine's folders of earlier releases: the program's name in the user's data and cache
// folders, beside the launcher's own; empty where the launcher's own are. Any thread.
WebFolders earlier_web_folders(const KnownFolders& folders);

// What a start has found of the folder that holds what the pages stored, and what it has tried.
struct WebDataFacts {
  bool folder = false;   // the launcher's own folder is there
  bool earlier = false;  // the engine's earlier folder is there
  bool aside = false;    // the earlier folder, set aside (renamed beside itself) to be copied
  // What failed so far in this start.
  bool rename_failed = false;     // the earlier folder could not be renamed to the launcher's
  bool other_disk = false;        // ...because the two lie on different file systems
  bool set_aside_failed = false;  // the earlier folder could not be set aside
  bool copy_failed = false;       // the copy to the launcher's folder failed
  bool put_back_failed = false;   // the set-aside folder could not take its earlier name again
  bool clear_failed = false;      // the set-aside folder could not be removed after the copy
};

enum class WebDataStep {
  use_folder,      // the engine uses the launcher's folder (made when missing)
  use_earlier,     // the engine stays on the earlier folder
  use_aside,       // the engine uses the set-aside folder, which holds what the pages stored
  rename_earlier,  // rename the earlier folder to the launcher's
  set_aside,       // rename the earlier folder beside itself, so that a copy never races a writer
  copy_aside,      // copy the set-aside folder to the launcher's (copy_folder_durably)
  put_back,        // give the set-aside folder its earlier name again
  clear_aside,     // remove the set-aside folder, whose copy is in place
};

// The next step from what is known: a pure decision, every step carried out by the start and the
// facts gathered again. Each failure moves on to a step that does not fail the same way, so the
// start reaches one of the `use_` steps in a few steps. Any thread.
WebDataStep next_web_data_step(const WebDataFacts& facts);

// Carries the steps out on the disk: settles what the pages stored into `own.data` where it can, and
// the earlier cache, which can be made again, into `own.cache` or else away. Returns the folders
// the engine is to use; a folder it stays off is said on standard error, with why. Only the running
// instance calls it, before any web view exists. Main thread.
WebFolders settle_web_folders(const WebFolders& own, const WebFolders& earlier);

}  // namespace vessmark
