/*
 * Answers one request for a worker and decides beforehand how much of its body to read.
 * handle_request checks the Host header against the bound port, splits the target into a decoded
 * path and a raw query, serves any path outside "launcher.json" and "launcher/" as a file of the
 * served folder, and sends the rest to the bridge routes by method, POST ones only with the
 * launcher token. body_read_limit repeats the Host, route and token checks on the head alone, so a
 * request that fails them has its body drained up to drained_body_limit and dropped. For a
 * screenshot it also takes an admission place, which stays on the head. Route results that fail
 * become bridge error replies, and every route reads or changes the shared BridgeState in the
 * context.
 */
#include "static_server/request_pipeline.hpp"

#include <algorithm>
#include <charconv>

#include "bridge/bridge_reply.hpp"
#include "bridge/bridge_routes.hpp"
#include "bridge/served_file.hpp"
#include "core/ascii.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "updater/client_channel.hpp"

namespace vessmark {
namespace fs = std::filesystem;

namespace {

// Compared with ascii_iequal, so the header's name may come in any case.
constexpr std::string_view token_header = "x-kvo-launcher";

// The value, lower-cased, must be "127.0.0.1:{port}" or "localhost:{port}"; compared in place,
// since this runs for every request.
bool host_matches(const WorkerContext& context, const ServerRequest& request) {
  auto host = find_header(request, "host");
  if (!host) return false;
  char digits[8];
  // The bound port written in decimal; 65535 takes five characters, so eight always suffice.
  std::string_view port(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof(digits), context.port).ptr - digits));
  // The size test runs first so that indexing at name.size() stays inside the value. With port
  // 8080, "LocalHost:8080" matches because the name ignores case, while "localhost:08080" fails on
  // its length.
  auto is = [&](std::string_view name) {
    return host->size() == name.size() + 1 + port.size() && ascii_iequal(host->substr(0, name.size()), name) &&
           (*host)[name.size()] == ':' && host->substr(name.size() + 1) == port;
  };
  return is("127.0.0.1") || is("localhost");
}

bool has_launcher_token(const WorkerContext& context, const ServerRequest& request) {
  bool found = false;
  for (const auto& header : request.headers) {
    // Every header is compared, in constant time, so the answer's timing says nothing of the token.
    if (ascii_iequal(header.name, token_header) && constant_time_equal(header.value, context.bridge->token)) found = true;
  }
  // Several token headers pass if any one of them holds the token.
  return found;
}

bool is_route_path(std::string_view path) {
  // substr clamps, so a path shorter than nine characters simply fails to match.
  return path == "launcher.json" || path.substr(0, 9) == "launcher/";
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

ServerResponse error_reply(std::uint16_t status, std::string_view text) {
  return bridge_error_reply(RouteError{status, std::string(text)});
}

ServerResponse answer(RouteResult result) {
  if (!result) return bridge_error_reply(result.error());
  return std::move(*result);
}

ServerResponse descriptor(const WorkerContext& context) {
  // Any channel other than "beta" reads the live one; revision stays null when that channel is
  // absent or has no revision.
  const auto& channel = context.channel == "beta" ? context.bridge->beta : context.bridge->live;
  json::Free revision = nullptr;
  if (channel) {
    ClientInfo info = read_client_info(*channel);
    if (info.revision) revision = *info.revision;
  }
  json::Free features = json::Free::object();
  for (const char* key : {"switchWorld", "loginBridge", "screenshots", "notifications", "logs", "events", "plugins",
                          "pluginHub"}) {
    features[key] = true;
  }
  json::Free value = json::Free::object();
  value["version"] = 2;
  value["launcherVersion"] = context.bridge->launcher_version;
  value["channel"] = context.channel;
  value["revision"] = std::move(revision);
  value["features"] = std::move(features);
  return bridge_json_reply(value);
}

// A path of the client build: no NUL or other control character, no backslash, no ".." piece. The
// canonical check afterwards is the real guard (it also catches links); this one keeps odd names
// from ever being joined to the folder.
bool is_plain_file_path(std::string_view path) {
  std::size_t start = 0;
  // The `<=` also checks the piece after the last slash. With "a/../b" the pieces are "a", ".."
  // and "b", and the path is refused; "a/..b" passes.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
  }
  return true;
}

ServerResponse static_file(const WorkerContext& context, const std::string& path) {
  fs::path folder = context.served->get();
  static const std::string index_name = "index.html";
  // An empty path, which is what "/" becomes, serves index.html.
  const std::string& name = path.empty() ? index_name : path;
  if (!is_plain_file_path(name)) return plain_text_reply(404, not_found_text);
  // Anything that is not a regular file inside the folder, a folder included, is not found.
  auto file = open_served_file(folder, name);
  if (!file) return plain_text_reply(404, not_found_text);
  ServerResponse response;
  response.file = std::make_shared<RegularFile>(std::move(*file));
  response.headers.reserve(2);
  response.headers.push_back({"Content-Type", std::string(content_type_for(name))});
  response.headers.push_back({"Cache-Control", "no-store"});
  return response;
}

ServerResponse route_get(const WorkerContext& context, const ServerRequest& request, const RequestTarget& target) {
  BridgeState& bridge = *context.bridge;
  const std::string& path = target.path;
  // Exact paths are tried before the "launcher/plugins/" prefix, so that "launcher/plugins/all" is
  // never read as a plugin file. Only that path asks for the token on GET.
  if (path == "launcher.json") return descriptor(context);
  if (path == "launcher/session") return answer(bridge_get_session(bridge, context.channel, target.query));
  if (path == "launcher/plugins") return answer(bridge_get_plugins(bridge));
  if (path == "launcher/plugin-host.js") return answer(bridge_get_plugin_host());
  if (path == "launcher/plugins/all") {
    if (!has_launcher_token(context, request)) return error_reply(403, "missing or wrong launcher token");
    return answer(bridge_get_all_plugins(bridge));
  }
  if (starts_with(path, "launcher/plugins/")) return answer(bridge_get_plugin_file(bridge, path));
  return error_reply(404, not_found_text);
}

ServerResponse route_post(const WorkerContext& context, const ServerRequest& request, const RequestTarget& target) {
  BridgeState& bridge = *context.bridge;
  const std::string& path = target.path;
  // The token has already been checked by handle_request for every POST.
  if (path == "launcher/log") return answer(bridge_post_log(bridge, request));
  if (path == "launcher/event") return answer(bridge_post_event(bridge, context.channel, request));
  if (path == "launcher/notify") return answer(bridge_post_notify(bridge, request));
  if (path == "launcher/screenshot") return answer(bridge_post_screenshot(bridge, request, target.query));
  if (path == "launcher/relogin") return answer(bridge_post_relogin(bridge, context.channel, target.query));
  if (path == "launcher/switch-world") return answer(bridge_post_switch_world(bridge, context.channel, target.query));
  if (path == "launcher/plugins/enable") return answer(bridge_post_enable_plugin(bridge, request));
  if (path == "launcher/hub/install") return answer(bridge_post_hub_action(bridge, request, HubAction::install));
  if (path == "launcher/hub/remove") return answer(bridge_post_hub_action(bridge, request, HubAction::remove));
  return error_reply(404, not_found_text);
}

// The body cap of a POST route, or 0 for a route that reads no body.
std::size_t post_body_cap(std::string_view path) {
  // A POST route that reads a body needs a cap here as well. With 0, body_read_limit only drains
  // its body up to drained_body_limit and drops it.
  if (path == "launcher/screenshot") return screenshot_body_cap;
  if (path == "launcher/log" || path == "launcher/event" || path == "launcher/notify" ||
      path == "launcher/plugins/enable" || path == "launcher/hub/install" || path == "launcher/hub/remove") {
    return small_body_cap;
  }
  return 0;
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  // A length mismatch sets a bit, but the common prefix is still compared, so the time depends
  // only on the shorter length and not on where the texts differ.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  std::size_t length = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < length; ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

RequestTarget split_request_target(std::string_view target) {
  // The fragment is cut first, so a '?' after '#' starts no query: "/a#x?y" gives path "a" and an
  // empty query.
  target = target.substr(0, target.find('#'));
  std::size_t question = target.find('?');
  std::string_view raw_path = target.substr(0, question);
  RequestTarget result;
  if (question != std::string_view::npos) result.query = std::string(target.substr(question + 1));
  // A path of plain ASCII without "%" (nearly every file request) decodes to itself.
  bool plain = raw_path.find('%') == std::string_view::npos &&
               std::all_of(raw_path.begin(), raw_path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Leading slashes are stripped after decoding, so "/%2F/launcher.json" decodes to
  // "///launcher.json" and ends up as "launcher.json".
  std::string path = plain ? std::string() : decode_utf8_lossy(percent_decode(raw_path));
  std::string_view decoded = plain ? raw_path : std::string_view(path);
  std::size_t first = decoded.find_first_not_of('/');
  // A path of nothing but slashes leaves result.path empty.
  if (first != std::string_view::npos) {
    if (plain) {
      result.path.assign(decoded.substr(first));
    } else {
      path.erase(0, first);
      result.path = std::move(path);
    }
  }
  return result;
}

std::string_view content_type_for(std::string_view file_name) {
  // A name with no dot is looked up whole, so a file named "css" gets text/css. "a.tar.gz" yields
  // "gz" and octet-stream, and "INDEX.HTML" yields text/html.
  std::size_t dot = file_name.rfind('.');
  std::string_view raw = dot == std::string_view::npos ? file_name : file_name.substr(dot + 1);
  // No known extension is longer than four letters; lower-casing a longer one would find nothing.
  char lowered[4];
  if (raw.size() > sizeof(lowered)) return "application/octet-stream";
  for (std::size_t i = 0; i < raw.size(); ++i) lowered[i] = to_ascii_lower(raw[i]);
  std::string_view extension(lowered, raw.size());
  static const std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html; charset=utf-8"}, {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},                  {"json", "application/json"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},                {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"svg", "image/svg+xml"},             {"ico", "image/x-icon"},      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},                {"ogg", "audio/ogg"},         {"txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [known, type] : types) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

BodyRead body_read_limit(const WorkerContext& context, ServerRequest& head) {
  // Read up to drained_body_limit, not wanted by any route.
  const BodyRead dropped{drained_body_limit, false};
  // Same order of checks as handle_request, so every body kept belongs to a request that reaches a
  // POST route reading one.
  if (head.method != "POST" || !host_matches(context, head)) return dropped;
  RequestTarget target = split_request_target(head.target);
  if (!is_route_path(target.path) || !has_launcher_token(context, head)) return dropped;
  std::size_t cap = post_body_cap(target.path);
  if (cap == 0) return dropped;
  if (target.path == "launcher/screenshot") {
    // A screenshot whose name is refused, or one beyond those received at once, is answered
    // before any of its body is read.
    if (!clean_screenshot_name(query_param(target.query, "name"))) return {};
    // The place taken is kept on the head with the request. When none is free, admission_refused
    // records that this refusal came from the limit and not from the name.
    head.admission = take_screenshot_place(*context.bridge);
    if (!head.admission) {
      head.admission_refused = true;
      return {};
    }
  }
  return {cap, true};
}

ServerResponse handle_request(const WorkerContext& context, const ServerRequest& request) {
  // Checked before anything else, static files included.
  if (!host_matches(context, request)) return plain_text_reply(421, "wrong host");
  RequestTarget target = split_request_target(request.target);
  // Files are served for any method and need no token.
  if (!is_route_path(target.path)) return static_file(context, target.path);
  if (request.method == "GET") return route_get(context, request, target);
  // Route paths accept only GET and POST; any other method gets 404, before the token is checked.
  if (request.method != "POST") return error_reply(404, not_found_text);
  if (!has_launcher_token(context, request)) return error_reply(403, "missing or wrong launcher token");
  return route_post(context, request, target);
}

}  // namespace vessmark
