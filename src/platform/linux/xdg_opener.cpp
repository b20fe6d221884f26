#include "platform/linux/xdg_opener.hpp"

namespace vessmark {
namespace {

// xdg-open reads a leading "-" as an option and knows no "--", so such a text is refused rather
// than handed over; checked addresses and absolute folders never begin with one.
Status start_xdg_open(ProcessStarter& starter, const std::string& target) {
  if (target.empty() || target.front() == '-') return fail("refusing to open " + target);
  return starter.start({"xdg-open", target});
}

}  // namespace

XdgOpener::XdgOpener(std::shared_ptr<ProcessStarter> starter) : starter_(std::move(starter)) {}

Status XdgOpener::open_url(const std::string& url) { return start_xdg_open(*starter_, url); }

Status XdgOpener::open_folder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return fail("refusing to open " + folder.string());
  return start_xdg_open(*starter_, folder.string());
}

}  // namespace vessmark
