#pragma once
// Opens addresses and folders with the desktop's `xdg-open`, given the address or folder as its one
// argument.
#include <memory>

#include "platform/opener.hpp"
#include "platform/process_starter.hpp"

namespace vessmark {

class XdgOpener final : public Opener {
 public:
  explicit XdgOpener(std::shared_ptr<ProcessStarter> starter);
  Status open_url(const std::string& url) override;
  Status open_folder(const std::filesystem::path& folder) override;

 private:
  std::shared_ptr<ProcessStarter> starter_;
};

}  // namespace vessmark
