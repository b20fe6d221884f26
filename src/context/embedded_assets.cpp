#include "context/embedded_assets.hpp"

#include <brotli/decode.h>

namespace vessmark {

AssetSet::AssetSet(std::map<std::string, StoredAsset, std::less<>> entries, std::vector<std::string> script_hashes)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {}

std::optional<std::string> AssetSet::get(std::string_view key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  const StoredAsset& asset = found->second;
  // The recorded length sizes the buffer exactly and bounds the output: a stream that would
  // decompress to more (or less) is as broken as one that does not decompress.
  std::string bytes(asset.served_size, '\0');
  std::size_t decoded = bytes.size();
  const auto result = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.served_size) return std::nullopt;
  return bytes;
}

}  // namespace vessmark
