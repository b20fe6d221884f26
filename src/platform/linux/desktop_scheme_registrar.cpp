/*
 * Registers a URL scheme for the current user in two steps. It first writes a desktop entry whose
 * Exec line quotes the executable, then points the scheme's MIME type at that entry in
 * mimeapps.list, rewriting the list line by line. The entry is written before the list, so a
 * failure there leaves the list untouched. Both files are replaced whole through
 * replace_file_durably.
 */
#include "platform/linux/desktop_scheme_registrar.hpp"

#include <sstream>
#include <vector>

#include "core/file_io.hpp"
#include "core/os_error.hpp"

namespace vessmark {

DesktopSchemeRegistrar::DesktopSchemeRegistrar(std::filesystem::path executable, std::filesystem::path data_home,
                                               std::filesystem::path config_home, std::string desktop_id,
                                               std::string name)
    : executable_(std::move(executable)),
      data_home_(std::move(data_home)),
      config_home_(std::move(config_home)),
      desktop_id_(std::move(desktop_id)),
      name_(std::move(name)) {}

std::string desktop_exec_line(const std::filesystem::path& executable) {
  // Inside a quoted argument ", `, $ and \ take a backslash; the value as a whole is then a
  // string in which a backslash is written twice. "%" is a field code unless doubled.
  std::string quoted = "\"";
  for (char c : executable.native()) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  // The link arrives through the %u field code; for /opt/v$x the result is "/opt/v\$x" %u.
  return quoted + "\" %u";
}

std::string with_default_handler(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_id) {
  const std::string entry = std::string(mime_type) + "=" + std::string(desktop_id);
  std::vector<std::string> lines;
  std::istringstream input{std::string(mimeapps)};
  // getline drops the newlines; every kept line gets one back at the end, so the result always
  // ends in a newline.
  for (std::string line; std::getline(input, line);) lines.push_back(line);

  bool in_defaults = false;
  bool section_seen = false;
  bool written = false;
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    const bool header = !line.empty() && line.front() == '[';
    // A new header closes the defaults section. If the section had no line for this type, the
    // entry goes at its end, before the next header.
    if (header && in_defaults && !written) {
      out.push_back(entry);
      written = true;
    }
    if (header) {
      in_defaults = line == "[Default Applications]";
      section_seen = section_seen || in_defaults;
    }
    // Only the first line for this type in the section is replaced by the entry; any later
    // duplicates are dropped.
    if (in_defaults && !header && line.rfind(std::string(mime_type) + "=", 0) == 0) {
      if (!written) out.push_back(entry);
      written = true;
      continue;
    }
    out.push_back(line);
  }
  // The file ended inside the defaults section without a line for this type, so the entry goes
  // last.
  if (in_defaults && !written) {
    out.push_back(entry);
    written = true;
  }
  // With no defaults section at all, one is appended after a blank separator line. An empty input
  // therefore gives "[Default Applications]\n" followed by the entry.
  if (!section_seen) {
    if (!out.empty() && !out.back().empty()) out.push_back("");
    out.push_back("[Default Applications]");
    out.push_back(entry);
  }
  std::string text;
  for (const auto& line : out) text += line + "\n";
  return text;
}

Status DesktopSchemeRegistrar::register_scheme(std::string_view scheme) {
  const std::string mime_type = "x-scheme-handler/" + std::string(scheme);
  const std::filesystem::path applications = data_home_ / "applications";
  std::error_code error;
  // Parent folders are made as needed; an existing folder is no error.
  std::filesystem::create_directories(applications, error);
  if (error) return fail(applications.string() + ": " + os_error_text(error));
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + name_ + "\nExec=" +
                            desktop_exec_line(executable_) + "\nTerminal=false\nNoDisplay=true\nMimeType=" +
                            mime_type + ";\n";
  if (auto written = replace_file_durably(applications / desktop_id_, entry); !written) return written;

  std::filesystem::create_directories(config_home_, error);
  if (error) return fail(config_home_.string() + ": " + os_error_text(error));
  const std::filesystem::path list = config_home_ / "mimeapps.list";
  std::string current;
  const bool listed = std::filesystem::exists(list, error);
  // An unreadable list is the user's: leave it rather than replace what we cannot see.
  if (error) return fail(list.string() + ": " + os_error_text(error));
  // A missing list leaves current empty, so the new list holds only the defaults section. Any read
  // failure stops here, before the list is replaced.
  if (listed) {
    auto text = read_file(list, record_file_cap);
    if (!text) return fail(list.string() + ": " + text.error());
    current = std::move(*text);
  }
  return replace_file_durably(list, with_default_handler(current, mime_type, desktop_id_));
}

}  // namespace vessmark
