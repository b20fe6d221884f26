#pragma once
// Registration of a URL scheme on freedesktop systems: a desktop entry in the user's applications
// folder whose MimeType names x-scheme-handler/{scheme}, made the default handler in the user's
// mimeapps.list (other entries of that file are kept as they are).
#include <filesystem>
#include <string>

#include "platform/scheme_registrar.hpp"

namespace vessmark {

class DesktopSchemeRegistrar final : public SchemeRegistrar {
 public:
  // `data_home` and `config_home` are the XDG base folders; `desktop_id` the entry's file name.
  DesktopSchemeRegistrar(std::filesystem::path executable, std::filesystem::path data_home,
                         std::filesystem::path config_home, std::string desktop_id, std::string name);
  Status register_scheme(std::string_view scheme) override;

 private:
  std::filesystem::path executable_, data_home_, config_home_;
  std::string desktop_id_, name_;
};

// The Exec value for one program path and the link placeholder: the path in double quotes with
// the characters that quoting requires escaped, and "%" doubled. Any thread.
std::string desktop_exec_line(const std::filesystem::path& executable);

// mimeapps.list's text with `mime_type` set to `desktop_id` under [Default Applications]. Any thread.
std::string with_default_handler(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_id);

}  // namespace vessmark
