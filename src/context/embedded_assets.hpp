#pragma once
// The launcher's pages as the program carries them: every file of the page build, each stored as
// one brotli stream in the program image, looked up by its path and decompressed per request.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vessmark {

// One file of the set: its compressed bytes (part of the program image, never freed) and the
// length it decompresses to.
struct StoredAsset {
  std::span<const std::uint8_t> stored;
  std::size_t served_size = 0;
};

// Read-only after construction: any thread may look up at the same time.
class AssetSet {
 public:
  AssetSet() = default;
  // `entries` keyed "/" + the file's path in the built-pages folder ("/scenes/update.png").
  AssetSet(std::map<std::string, StoredAsset, std::less<>> entries, std::vector<std::string> script_hashes);

  // The entry's bytes decompressed into a new buffer; nothing when the key is not in the set or
  // its stream does not decompress to exactly its recorded length.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return entries_.contains(key); }
  const std::map<std::string, StoredAsset, std::less<>>& entries() const { return entries_; }

  // "'sha256-{base64 digest}'" of each page script: what a content security policy would need to
  // admit it. No policy is configured, so nothing reads these at run time.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::map<std::string, StoredAsset, std::less<>> entries_;
  std::vector<std::string> script_hashes_;
};

// The set made from the page build when the program was built. Any thread.
AssetSet embedded_asset_set();

}  // namespace vessmark
