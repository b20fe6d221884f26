// A local stand-in for the game's web services, so the whole launch can be tried on one machine:
// the world list, news, status, the login check, a client manifest with its files (the demo
// client), the launcher's release feed and a Plugin Hub. It listens on 127.0.0.1 only. The manifest
// is unsigned, which the launcher accepts only from a loopback address.
//
//   vessmark-demo-services [--port N] [--client DIR] [--ready-file PATH] [--password TEXT]
//                          [--launcher-release DIR] [--plugin-hub DIR] [--news-file PATH]
//
// The release feed (/downloads/launcher/latest.json) answers 204, no newer launcher, unless
// --launcher-release names a folder that scripts/package made: then it answers that release, its
// download addresses pointing at this program, which serves the folder's files beside the feed.
//
// The Plugin Hub (/plugins/hub/index.json, its signature index.json.sig and the plugin files below
// it) is the folder --plugin-hub names, as tools/demo-services/make_hub.py made it; without the
// option every hub address answers 404.
//
// --news-file is for tests of answers the real news service might give: while the file exists,
// /api/news answers its bytes unchecked (read at each request, up to 1 MiB), so a test can serve a
// broken answer and change it between launcher runs; while it does not, the demo news.
//
// The login check accepts any user name with the password given by --password ("demo" unless set).
// --port 0 takes a port the system picks. Once listening, the program prints
// "listening on http://127.0.0.1:{port}" and writes the port to the ready file when one is given.
#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Options {
  int port = 3000;
  fs::path client = VESSMARK_DEMO_CLIENT_DIR;
  fs::path ready_file;
  std::string password = "demo";
  fs::path launcher_release;  // a folder made by scripts/package, or empty
  fs::path plugin_hub;        // a folder made by make_hub.py, or empty
  fs::path news_file;         // a news answer to serve in place of the demo news, or empty
};

struct ClientFile {
  std::string bytes;
  std::string content_type;
};

std::string content_type_of(const fs::path& path) {
  static const std::map<std::string, std::string> types{
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".png", "image/png"},                 {".svg", "image/svg+xml"}};
  auto it = types.find(path.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Every regular file below a served folder (the client, the Plugin Hub), by its "/"-separated
// relative path. Only these paths are ever served, so no request can reach outside the folder.
std::map<std::string, ClientFile> load_client(const fs::path& folder) {
  std::map<std::string, ClientFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), folder).generic_string()] = {bytes.str(), content_type_of(entry.path())};
  }
  return files;
}

json client_manifest(const std::map<std::string, ClientFile>& files) {
  json artifacts = json::array();
  std::string digests;
  for (const auto& [path, file] : files) {
    const std::string digest = vessmark::sha256_hex(file.bytes);
    digests += path + ":" + digest + "\n";
    // No url: the launcher resolves the path against the manifest's own address.
    artifacts.push_back({{"path", path}, {"sha256", digest}, {"size", file.bytes.size()}});
  }
  return {{"revision", "demo-" + vessmark::sha256_hex(digests).substr(0, 12)}, {"client", 1}, {"artifacts", artifacts}};
}

// Every look the world list has: free, members, bots and beta tags, an online world under
// maintenance and an offline one. The worlds that can be played point at this program itself, so
// their latency probes answer; the others name hosts that never resolve.
json worlds(int port) {
  const std::string local = "127.0.0.1";
  const std::string site = "http://127.0.0.1:" + std::to_string(port);
  const std::string here = local + "," + std::to_string(port);
  auto world = [](std::int64_t id, const char* name, bool members, std::int64_t players, const char* country) {
    return json{{"id", id}, {"name", name}, {"online", true}, {"players", players}, {"country", country},
                {"members", members}, {"botting", false}, {"maintenance", false}};
  };
  json list = json::array();
  json first = world(1, "Harbour", false, 812, "DEU");
  first["websocketURL"] = "ws://" + local + ":" + std::to_string(port) + "/socket/1";
  first["clientURL"] = site + "/play#free," + here + "," + site + "/worlds/1";
  list.push_back(first);
  json second = world(2, "Lighthouse", true, 240, "USA");
  second["botting"] = true;
  second["clientURL"] = site + "/play#members,world2.demo.invalid,43594," + site + "/worlds/2";
  list.push_back(second);
  json third = world(3, "Dry Dock", false, 0, "GBR");
  third["maintenance"] = true;
  third["online"] = false;
  third["clientURL"] = site + "/play#free,world3.demo.invalid,43594";
  list.push_back(third);
  json beta = world(4, "Beta Shoals", false, 17, "NLD");
  beta["channel"] = "beta";
  beta["websocketURL"] = "wss://beta.demo.invalid";
  list.push_back(beta);
  json members = world(5, "Tidewater", true, 356, "CAN");
  members["clientURL"] = site + "/play#members," + here + "," + site + "/worlds/5";
  list.push_back(members);
  json bots = world(6, "Saltmarsh", false, 98, "AUS");
  bots["botting"] = true;
  bots["clientURL"] = site + "/play#free," + here;
  list.push_back(bots);
  json closed = world(7, "Coral Reach", true, 0, "FRA");
  closed["maintenance"] = true;
  closed["clientURL"] = site + "/play#members," + here;
  list.push_back(closed);
  return {{"worlds", list}};
}

// The news service's answer: `articles` with a date in seconds and a category number.
json news() {
  const auto article = [](int id, const char* title, const char* summary, std::int64_t date, int category) {
    return json{{"id", id}, {"title", title}, {"summary", summary}, {"date", date}, {"category", category}};
  };
  return {{"page", 0},
          {"articles",
           {article(3, "Demo services are running", "Everything on this page comes from the demo services on 127.0.0.1.",
                    1796083200, 1),
            article(2, "Beta channel", "World 4 launches the beta client, installed from the demo manifest.",
                    1795219200, 2),
            article(1, "Welcome aboard", "Pick a world, press Play and the demo client opens in the game window.",
                    1794355200, 0)}}};
}

// The bytes of the --news-file answer, or nothing while there is no such file (or it is too big).
std::optional<std::string> news_override(const fs::path& file) {
  constexpr std::uintmax_t cap = 1024 * 1024;
  std::error_code error;
  if (file.empty() || !fs::is_regular_file(file, error) || fs::file_size(file, error) > cap || error) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool parse_port(const std::string& text, int& port) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

httplib::Server* running = nullptr;

extern "C" void stop_on_signal(int) {
  if (running != nullptr) running->stop();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value && parse_port(argv[i + 1], options.port)) {
      ++i;
    } else if (arg == "--client" && has_value) {
      options.client = argv[++i];
    } else if (arg == "--ready-file" && has_value) {
      options.ready_file = argv[++i];
    } else if (arg == "--password" && has_value) {
      options.password = argv[++i];
    } else if (arg == "--launcher-release" && has_value) {
      options.launcher_release = argv[++i];
    } else if (arg == "--plugin-hub" && has_value) {
      options.plugin_hub = argv[++i];
    } else if (arg == "--news-file" && has_value) {
      options.news_file = argv[++i];
    } else {
      std::cerr << "usage: vessmark-demo-services [--port N] [--client DIR] [--ready-file PATH] [--password TEXT]"
                   " [--launcher-release DIR] [--plugin-hub DIR] [--news-file PATH]\n";
      return 2;
    }
  }
  if (!fs::is_regular_file(options.client / "index.html")) {
    std::cerr << "no demo client at " << options.client << " (index.html missing)\n";
    return 1;
  }
  if (!options.plugin_hub.empty() && !fs::is_regular_file(options.plugin_hub / "index.json")) {
    std::cerr << "no Plugin Hub at " << options.plugin_hub << " (index.json missing)\n";
    return 1;
  }
  const auto files = load_client(options.client);
  const json manifest = client_manifest(files);
  const auto hub_files = options.plugin_hub.empty() ? std::map<std::string, ClientFile>{} : load_client(options.plugin_hub);

  httplib::Server server;
  int port = options.port;
  const auto answer_json = [](httplib::Response& response, const json& value) {
    response.set_content(value.dump(), "application/json");
  };
  server.Get("/api/worlds", [&](const httplib::Request&, httplib::Response& response) { answer_json(response, worlds(port)); });
  server.Get("/api/news", [&](const httplib::Request&, httplib::Response& response) {
    if (auto bytes = news_override(options.news_file)) {
      response.set_content(*bytes, "application/json");
      return;
    }
    answer_json(response, news());
  });
  server.Get("/api/status", [&](const httplib::Request&, httplib::Response& response) {
    answer_json(response, {{"online", true}, {"players", 1069}, {"message", "all demo worlds are up"}});
  });
  // Any user name with the configured password is accepted; nothing is logged or kept.
  server.Post("/api/login", [&](const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    const bool success = body.is_object() && body.value("username", "") != "" && body.value("password", "") == options.password;
    answer_json(response, {{"success", success}});
  });
  server.Get("/client/manifest.json", [&](const httplib::Request&, httplib::Response& response) {
    answer_json(response, manifest);
  });
  server.Get(R"(/client/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
    auto file = files.find(request.matches[1].str());
    if (file == files.end()) {
      response.status = 404;  // among them manifest.json.sig: the manifest is unsigned
      return;
    }
    response.set_content(file->second.bytes, file->second.content_type);
  });

  // The launcher's release feed: no newer launcher, or the release of --launcher-release.
  std::optional<json> release;
  if (!options.launcher_release.empty()) {
    std::ifstream in(options.launcher_release / "latest.json");
    release = json::parse(in, nullptr, false);
    if (!release->is_object()) {
      std::cerr << "no release record at " << (options.launcher_release / "latest.json") << "\n";
      return 1;
    }
  }
  server.Get("/downloads/launcher/latest.json", [&](const httplib::Request&, httplib::Response& response) {
    if (!release) {
      response.status = 204;
      return;
    }
    json record = *release;
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/downloads/launcher/";
    if (record.contains("platforms") && record["platforms"].is_object()) {
      for (auto& [key, entry] : record["platforms"].items()) {
        if (entry.is_object() && entry.contains("url") && entry["url"].is_string()) {
          entry["url"] = base + fs::path(entry["url"].get<std::string>()).filename().string();
        }
      }
    }
    answer_json(response, record);
  });
  server.Get(R"(/downloads/launcher/([A-Za-z0-9._+-]+))", [&](const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1].str();
    const fs::path file = options.launcher_release / name;
    // Only plain names of the release folder: the pattern above allows no "/", and no dot-only name.
    if (!release || name.find_first_not_of('.') == std::string::npos || !fs::is_regular_file(file)) {
      response.status = 404;
      return;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    response.set_content(bytes.str(), "application/octet-stream");
  });

  // The Plugin Hub's files as make_hub.py laid them out; an unsigned hub has no index.json.sig.
  server.Get(R"(/plugins/hub/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
    auto file = hub_files.find(request.matches[1].str());
    if (file == hub_files.end()) {
      response.status = 404;
      return;
    }
    response.set_content(file->second.bytes, file->second.content_type);
  });

  port = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port <= 0) {
    std::cerr << "cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  running = &server;
  std::signal(SIGINT, stop_on_signal);
  std::signal(SIGTERM, stop_on_signal);
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;
  if (!options.ready_file.empty()) {
    const fs::path partial = options.ready_file.string() + ".partial";
    std::ofstream(partial) << port << "\n";
    fs::rename(partial, options.ready_file);
  }
  server.listen_after_bind();
  return 0;
}
