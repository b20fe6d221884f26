#pragma once
// SHA-256 digests as 64 lower-case hexadecimal digits. Any thread.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

std::string sha256_hex(std::string_view bytes);

// A digest fed piece by piece, for data that is never held whole (a download streamed to disk).
// One thread at a time.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  void update(std::string_view bytes);
  // The digest of everything fed so far; the hasher is spent afterwards.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Streams the file in large chunks; only a regular file is read (see open_regular_file). Fails with
// the system's error text.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace vessmark
