// Paths from outside: the relative-path check every manifest, index and request path passes
// before it is joined to a folder, and the application origin's page addresses and asset paths.
// A path the check accepts stays strictly inside its folder in plain names; an address taken for
// the application's own origin is that origin when the URL parser reads it; an asset request is
// answered with one of the pages of the set. Input: a path, then "\n--\n" and a page address.
#include <brotli/encode.h>

#include <cstdint>
#include <map>
#include <string>

#include "context/asset_serving.hpp"
#include "context/embedded_assets.hpp"
#include "core/relative_path.hpp"
#include "core/url.hpp"
#include "shell/app_origin.hpp"
#include "support/fuzz_support.hpp"

namespace {

using namespace vessmark;

const std::map<std::string, std::string>& pages() {
  static const std::map<std::string, std::string> files = {
      {"/index.html", "<!DOCTYPE html><title>launcher</title>"},
      {"/assets/app.js", "console.log(1)"},
      {"/settings.html", "<p>settings</p>"},
      {"/scenes/index.html", "<div>scenes</div>"},
      {"/caf\xc3\xa9.txt", "cafe"},
  };
  return files;
}

// The pages as the build stores them: each one brotli stream.
const AssetSet& asset_set() {
  static const AssetSet set = [] {
    static std::vector<std::string> streams;
    std::map<std::string, StoredAsset, std::less<>> entries;
    streams.reserve(pages().size());
    for (const auto& [key, bytes] : pages()) {
      std::string stream(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
      std::size_t length = stream.size();
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &length,
                            reinterpret_cast<std::uint8_t*>(stream.data()));
      stream.resize(length);
      streams.push_back(std::move(stream));
      const auto& stored = streams.back();
      entries.emplace(key, StoredAsset{{reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()}, bytes.size()});
    }
    return AssetSet(std::move(entries), {});
  }();
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  const std::string_view path = parts[0];
  const std::string_view address = parts[1];

  if (auto names = relative_path_parts(path)) {
    fuzz::expect(!names->empty() && fuzz::stays_inside(path), "an accepted path stays inside its folder",
                 std::string(path));
    for (const auto name : *names) {
      fuzz::expect(!name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos,
                   "an accepted path is plain names", std::string(path));
    }
  }

  const std::string asset_path = asset_request_path(address);
  if (is_app_page(address)) {
    fuzz::expect(!asset_path.empty() && asset_path.front() == '/', "an asset path is a path on the origin",
                 std::string(address));
    if (auto url = Url::parse(address)) {
      fuzz::expect(url->scheme() == app_scheme && url->host() == "app" && !url->port(),
                   "an address taken for the application's origin is that origin", url->text());
    }
  } else {
    fuzz::expect(asset_path.empty(), "an address off the origin asks for no file", std::string(address));
  }
  const Asset answer = serve_page_asset(asset_set(), asset_path);
  fuzz::expect(answer.status == 200, "every asset request is answered (the page document exists)");
  bool known = false;
  for (const auto& [key, bytes] : pages()) known = known || bytes == answer.bytes;
  fuzz::expect(known, "an answer is one of the pages", asset_path);
  (void)serve_page_asset(asset_set(), path);
  (void)media_type_of(path, address);
  (void)resolve_window_url(path);
  return 0;
}
