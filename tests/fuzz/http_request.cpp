// Requests to a channel's local server, from the raw bytes on: the HTTP/1.1 parser with the
// server's own limits and framing rule, the body read up to what the request pipeline allows, and
// the pipeline's answer with the bridge behind it (a fixed launcher token, a served folder with a
// link out of it, and scratch folders for logs, screenshots and settings). Beyond not crashing: a
// file is answered only when it lies inside the served folder (never through the link), every
// bridge error is a JSON object with its text, and statuses are the pipeline's own.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "bridge/bridge_state.hpp"
#include "hub/installed_plugins.hpp"
#include "presence/presence_state.hpp"
#include "shell/fake_shell.hpp"
#include "static_server/request_pipeline.hpp"
#include "support/fuzz_support.hpp"
#include "updater/client_channel.hpp"

namespace {

using namespace vessmark;
namespace fs = std::filesystem;
namespace http = boost::beast::http;

constexpr std::uint16_t port = 43610;
constexpr std::size_t header_limit = 16 * 1024;  // as the server reads heads

struct Server {
  fs::path root = fuzz::scratch_folder() / "server";
  fs::path dist = root / "dist";
  FakeShell shell;
  std::shared_ptr<PresenceState> presence = create_presence_state(nullptr);
  std::unique_ptr<AppState> state = std::make_unique<AppState>(presence);
  std::shared_ptr<BridgeState> bridge;
  WorkerContext context;
  std::set<std::pair<dev_t, ino_t>> served_files;

  Server() {
    fs::create_directories(dist / "assets");
    fuzz::write_scratch_file(dist / "index.html", "<h1>live</h1>");
    fuzz::write_scratch_file(dist / "assets" / "app.js", "console.log(1)");
    fuzz::write_scratch_file(dist / "caf\xc3\xa9.txt", "cafe");
    fuzz::write_scratch_file(root / "secret.txt", "secret");
    fs::create_symlink(root / "secret.txt", dist / "link.txt");
    fs::create_directory_symlink(root, dist / "up");
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      struct stat info {};
      if (!entry.is_symlink() && entry.is_regular_file() && ::stat(entry.path().c_str(), &info) == 0) {
        served_files.insert({info.st_dev, info.st_ino});
      }
    }
    auto live = create_client_channel(nullptr, "live", root / "client", dist, "bundled", std::nullopt);
    auto beta = create_client_channel(nullptr, "beta", root / "client-beta", dist, "bundled", std::nullopt);
    auto roots = create_plugin_roots(root / "shipped-plugins", root / "user-plugins");
    state->paths.set(AppPaths{root / "launcher.json", root / "profiles.json"});
    BridgeFolders folders{[this]() -> Result<fs::path> { return root / "logs"; },
                          [this]() -> Result<fs::path> { return root / "Pictures"; }};
    bridge = std::make_shared<BridgeState>(&shell, state.get(), "1.2.3", "0123456789abcdef0123456789abcdef", live, beta,
                                           presence, roots, folders);
    state->bridge.set(bridge);
    file_session_ticket(*bridge, "ticket1", LaunchLogin{"hero", "pw", "", ""});
    context = WorkerContext{bridge, "live", live->current, port};
  }
};

Server& server() {
  static Server instance;
  return instance;
}

// Feeds the parser what it takes of `input`, up to the end of the head only when `head_only` (as
// the server reads the head before it decides on the body); false when it refuses the bytes.
bool feed(http::request_parser<http::string_body>& parser, std::string_view& input, boost::beast::error_code& error,
          bool head_only) {
  while (!input.empty() && !parser.is_done() && !(head_only && parser.is_header_done())) {
    const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), error);
    if (error == http::error::need_more) {
      error = {};
      return true;
    }
    if (error) return false;
    input.remove_prefix(used);
    if (used == 0) return true;
  }
  return true;
}

void check_answer(const ServerResponse& response) {
  static const std::set<int> statuses = {200, 400, 403, 404, 409, 413, 421, 429, 500, 502, 503};
  fuzz::expect(statuses.contains(response.status), "a status of the pipeline's own", std::to_string(response.status));
  if (response.file) {
    struct stat info {};
    fuzz::expect(::fstat(response.file->file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
                     server().served_files.contains({info.st_dev, info.st_ino}),
                 "an answered file lies inside the served folder");
  }
  for (const auto& header : response.headers) {
    if (header.name == "Content-Type" && header.value == "application/json" && response.status >= 400) {
      const auto body = nlohmann::json::parse(response.body, nullptr, false);
      fuzz::expect(body.is_object() && body.contains("error") && body["error"].is_string(),
                   "a bridge error is an object with its text", response.body);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Server& s = server();
  std::string_view input = fuzz::as_text(data, size);

  http::request_parser<http::string_body> parser;
  parser.header_limit(header_limit);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.eager(false);
  boost::beast::error_code error;
  if (!feed(parser, input, error, true) || !parser.is_header_done()) return 0;

  const auto& head = parser.get();
  std::size_t codings = 0;
  bool plain_chunked = false;
  for (const auto& field : head) {
    if (field.name() != http::field::transfer_encoding) continue;
    ++codings;
    plain_chunked = boost::beast::iequals(field.value(), "chunked");
  }
  if (codings > 1 || (codings == 1 && !plain_chunked)) return 0;  // refused outright, as the server does

  ServerRequest request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  if (auto length = parser.content_length()) request.declared_length = *length;
  if (!parser.is_done()) {
    const std::size_t limit = body_read_limit(s.context, request).limit;
    if (request.declared_length && *request.declared_length > limit) {
      request.body_cut = true;
    } else if (limit == 0) {
      request.body_cut = true;
    } else {
      parser.body_limit(limit);
      parser.eager(true);
      if (!feed(parser, input, error, false)) {
        if (error == http::error::body_limit) {
          request.body_cut = true;
        } else {
          request.body_error = error.message();
        }
      } else if (!parser.is_done()) {
        request.body_error = "end of stream";
      } else {
        request.body = parser.get().body();
      }
    }
  }
  check_answer(handle_request(s.context, request));

  // Screenshots that made it to disk would fill the scratch folder run after run.
  std::error_code ignored;
  fs::remove_all(s.root / "Pictures", ignored);
  return 0;
}
