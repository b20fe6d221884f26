#include "updater/folder_removal.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/parallel_work.hpp"

namespace vessmark {
namespace {

namespace fs = std::filesystem;

// The files in an order that takes one from each folder in turn: removing a file locks its folder,
// so threads that work through one folder side by side mostly wait for each other.
std::vector<fs::path> interleave_by_folder(std::vector<fs::path> files) {
  std::unordered_map<std::string, std::size_t> taken;
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (the file's turn in its folder, its index)
  order.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) order.emplace_back(taken[files[i].parent_path().native()]++, i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> interleaved;
  interleaved.reserve(files.size());
  for (const auto& [turn, index] : order) interleaved.push_back(std::move(files[index]));
  return interleaved;
}

}  // namespace

// On disks that discard freed blocks as each file goes, deleting a revision's thousands of files
// costs more than the rest of an update, and each deletion waits on the disk rather than on the
// others: the files go on several threads at once, then the emptied folders, deepest first.
void remove_folders(const std::vector<fs::path>& folders, std::size_t threads, const std::atomic<bool>* stop) {
  auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
  std::vector<fs::path> files, inner_folders;
  for (const fs::path& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) continue;  // a link is removed below
    fs::recursive_directory_iterator entries(folder, error);
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
      std::error_code kind_error;
      if (entries->is_directory(kind_error) && !entries->is_symlink(kind_error)) {
        inner_folders.push_back(entries->path());
      } else {
        files.push_back(entries->path());
      }
    }
  }
  files = interleave_by_folder(std::move(files));
  for_each_in_parallel(files.size(), threads, updater_thread_name, [&](std::size_t i) {
    if (!stopped()) ::unlink(files[i].c_str());
  });
  if (stopped()) return;
  for (auto folder = inner_folders.rbegin(); folder != inner_folders.rend(); ++folder) ::rmdir(folder->c_str());
  for (const fs::path& folder : folders) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);  // whatever is left, a link among them
  }
}

BackgroundRemoval::~BackgroundRemoval() {
  stop_ = true;
  wait();
}

void BackgroundRemoval::start(fs::path folder, std::size_t threads) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
  thread_ = start_beside(updater_thread_name, [this, folder = std::move(folder), threads] {
    try {
      remove_folders({folder}, threads, &stop_);
    } catch (...) {
      // Out of memory for the listing: the next removal takes what is left.
    }
  });
}

void BackgroundRemoval::wait() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace vessmark
