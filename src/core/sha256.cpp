/*
 * Computes SHA-256 digests with OpenSSL as lowercase hex in three ways: for one buffer, for bytes
 * fed piece by piece through Sha256Hasher, and for a regular file read in large pieces. Each path
 * starts from new_sha256_context and ends in finish_hex, which finalizes the context.
 */
#include "core/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/file_io.hpp"
#include "core/os_error.hpp"

namespace vessmark {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext new_sha256_context() {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    // Only an allocation failure gets here; treat it like one.
    throw std::bad_alloc();
  }
  return context;
}

// Each byte becomes two digits, high half first, so 0x0F becomes "0f"; SHA-256's 32 bytes give 64
// digits.
std::string finish_hex(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace

struct Sha256Hasher::Context {
  DigestContext digest = new_sha256_context();
};

// The context is set up at construction, so update can be called at once; finish_hex finalizes it.
Sha256Hasher::Sha256Hasher() : context_(std::make_unique<Context>()) {}
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::string_view bytes) {
  EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size());
}

std::string Sha256Hasher::finish_hex() { return vessmark::finish_hex(context_->digest.get()); }

std::string sha256_hex(std::string_view bytes) {
  DigestContext context = new_sha256_context();
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
  return finish_hex(context.get());
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(std::move(opened.error()));
  const int fd = opened->file.get();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  DigestContext context = new_sha256_context();
  // Large reads keep system-call overhead well below the hashing cost; the buffer stays with the
  // thread, so hashing many small files costs no fresh memory each.
  thread_local std::vector<char> buffer(1 << 18);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal is retried; any other failure gives the system's text.
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
  }
  return finish_hex(context.get());
}

}  // namespace vessmark
