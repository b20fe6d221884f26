/*
 * Takes a PNG screenshot posted to the bridge and stores it under a free name in the screenshots
 * folder. The query's name is first cut down by clean_screenshot_name to plain characters ending
 * in ".png". The request must then hold a screenshot place, taken by the server before the body or
 * taken here, and the body, read up to a cap, must start with the PNG signature. create_free_file
 * picks the first name not yet present, and the body is written and closed before the reply names
 * the file, the folder and the full path.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "bridge/bridge_reply.hpp"
#include "bridge/bridge_routes.hpp"
#include "core/ascii.hpp"
#include "core/durable_files.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"

namespace vessmark {
namespace fs = std::filesystem;

namespace {

// The eight bytes every PNG file starts with; a body whose first eight bytes differ is refused
// with 400.
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

// Compares without regard to case, so "SHOT.PNG" passes as well as "shot.png".
bool ends_with_png(std::string_view name) {
  constexpr std::string_view png = ".png";
  return name.size() >= png.size() && ascii_iequal(name.substr(name.size() - png.size()), png);
}

// Creates the file only when nothing of that name exists, so two saves of one name at the same
// moment (two workers, or both servers) never overwrite each other: the later one moves on.
std::expected<std::pair<std::string, FileDescriptor>, RouteError> create_free_file(const fs::path& folder,
                                                                                  const std::string& name) {
  // The name has passed clean_screenshot_name, so it ends in ".png": for "shot.png" the stem is
  // "shot", and the tries run "shot.png", "shot-2.png", "shot-3.png" and so on.
  std::string stem = name.substr(0, name.rfind('.'));
  for (std::uint64_t number = 1;; ++number) {
    std::string candidate = number == 1 ? name : stem + "-" + std::to_string(number) + ".png";
    auto file = create_new_file(folder / candidate, fs::perms(0644));
    if (file) return std::pair{std::move(candidate), std::move(*file)};
    // Only a taken name moves on to the next number; any other failure ends the search with a 500.
    if (!file.error().name_taken) return std::unexpected(RouteError{500, std::move(file.error().text)});
  }
}

}  // namespace

// Keeps only ASCII letters, digits, '-', '_' and '.', drops every other character and stops at 120
// kept ones. Example: "../my shot!.png" keeps "..myshot.png", and the leading dots then go, giving
// "myshot.png".
std::optional<std::string> clean_screenshot_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string kept;
  for (char c : *name) {
    // The cap counts kept characters, so a name whose ".png" falls after the 120th kept one loses
    // it and is refused below.
    if (kept.size() == 120) break;
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c == '.';
    if (allowed) kept.push_back(c);
  }
  // Leading dots go, so the stored file never starts with "." or "..". Example: "...a.png" becomes
  // "a.png", and ".png" becomes "png".
  std::size_t first = kept.find_first_not_of('.');
  kept = first == std::string::npos ? std::string() : kept.substr(first);
  // Five characters at least means at least one before ".png", so "x.png" is the shortest name
  // kept.
  if (kept.size() < 5 || !ends_with_png(kept)) return std::nullopt;
  return kept;
}

RouteResult bridge_post_screenshot(BridgeState& bridge, const ServerRequest& request, std::string_view query) {
  auto name = clean_screenshot_name(query_param(query, "name"));
  if (!name) return std::unexpected(RouteError{400, "bad file name"});
  // The server took the place before it read the body; a request made otherwise takes it here.
  std::shared_ptr<void> place = request.admission;
  // When the server tried and was refused, no second try is made here, and the reply is 503.
  if (!place && !request.admission_refused) place = take_screenshot_place(bridge);
  if (!place) return std::unexpected(RouteError{503, screenshots_busy_text});
  // The place stays held by `place` until the route returns, so the body is read and written only
  // while it is held.
  auto body = read_request_body_capped(request, screenshot_body_cap);
  if (!body) return std::unexpected(body.error());
  if (body->size() < 8 || std::string_view(*body).substr(0, 8) != png_signature) {
    return std::unexpected(RouteError{400, "not a PNG"});
  }
  if (!bridge.folders.screenshots_dir) return std::unexpected(RouteError{500, "unknown path"});
  auto folder = bridge.folders.screenshots_dir();
  if (!folder) return std::unexpected(RouteError{500, folder.error()});
  std::error_code error;
  // Missing parent folders are made as well; a folder that already exists is no error.
  fs::create_directories(*folder, error);
  if (error) return std::unexpected(io_error_reply(error));
  auto created = create_free_file(*folder, *name);
  if (!created) return std::unexpected(created.error());
  auto& [file, out] = *created;
  fs::path path = *folder / file;
  Status written = write_whole(out.get(), *body);
  // The close is checked too, and a failed close counts as a failed write.
  if (written) written = close_file(std::move(out));
  if (!written) {
    ::unlink(path.c_str());  // no half-written picture is left behind
    return std::unexpected(RouteError{500, written.error()});
  }
  json::Free answer = json::Free::object();
  answer["file"] = file;
  answer["folder"] = "Vessmark";
  // The path is made into valid UTF-8 by lossy decoding, since a file system path may hold any
  // bytes.
  answer["path"] = decode_utf8_lossy(path.string());
  return bridge_json_reply(answer);
}

}  // namespace vessmark
