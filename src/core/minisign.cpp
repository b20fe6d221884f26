/*
 * Parses minisign public-key and signature texts and checks Ed25519 signatures with OpenSSL. Both
 * entry points first unwrap and parse the key, then the signature, in unwrap_key_and_signature.
 * signature_matches_bytes then checks two signatures with the same key: the main one over the
 * document (or over its BLAKE2b-512 digest when prehashed), and the global one over the main
 * signature's bytes followed by the trusted comment. verify_minisign_file hashes a prehashed file
 * while streaming it, reads a legacy one whole, and answers the trusted comment only once both
 * signatures match.
 */
#include "core/minisign.hpp"

#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/base64.hpp"
#include "core/file_io.hpp"
#include "core/os_error.hpp"

namespace vessmark {
namespace {

// The two texts the parsers give; malformed base64, a wrong decoded length, too few lines and a
// missing trusted-comment prefix all give the first one.
constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view unsupported_algorithm = "This signature algorithm is not supported by this implementation";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Splits at "\n" and drops one "\r" before it, so files written on any system read alike.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives "a" and "b", since a final line break adds no empty line; "a\n\nb"
  // keeps the empty middle line, and an empty text gives no lines.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim_ascii(std::string_view text) {
  // Only these four ASCII blanks are stripped, at both ends, so spaces or line endings around a
  // base64 line do not break decoding.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Decodes one base64 line of a minisign file that must hold exactly `size` bytes.
Result<std::string> decode_line(std::string_view line, size_t size) {
  auto bytes = decode_base64(trim_ascii(line));
  // A line that decodes to any length other than `size` gets the same message as one that does not
  // decode at all.
  if (!bytes || bytes->size() != size) return fail(std::string(invalid_encoding));
  return bytes;
}

// Copies N bytes from offset `from` with no bounds check; callers use it only after decode_line
// has fixed the length, e.g. key id at 2..9 and key at 10..41 of a 42-byte key line.
template <size_t N>
std::array<uint8_t, N> take(std::string_view bytes, size_t from) {
  std::array<uint8_t, N> out{};
  std::copy_n(reinterpret_cast<const uint8_t*>(bytes.data() + from), N, out.begin());
  return out;
}

// Answers false alike when OpenSSL cannot build the key or context, when initialisation fails, and
// when the signature does not match.
bool ed25519_verify(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 64>& signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  // Ed25519 hashes internally: no digest is named.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The algorithm is fetched by name on each call; an unavailable algorithm or a digest length other
// than 64 bytes becomes an error rather than a short hash.
Result<std::string> blake2b512(std::string_view bytes) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr), &EVP_MD_free);
  std::string digest(64, '\0');
  unsigned int length = 0;
  if (!md || EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
                        md.get(), nullptr) != 1 || length != digest.size()) {
    return fail("BLAKE2b-512 is not available");
  }
  return digest;
}

// BLAKE2b-512 of a file read in pieces, so a large download is never held whole.
Result<std::string> blake2b512_of_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr), &EVP_MD_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || !context || EVP_DigestInit_ex(context.get(), md.get(), nullptr) != 1) {
    return fail("BLAKE2b-512 is not available");
  }
  // Reads in 65536-byte pieces; an interrupted read is retried, and any other read error gives the
  // system's text.
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t got = ::read(file->file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1) {
      return fail("BLAKE2b-512 is not available");
    }
  }
  std::string digest(64, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
      length != digest.size()) {
    return fail("BLAKE2b-512 is not available");
  }
  return digest;
}

// `signed_bytes` is what the Ed25519 signature covers: the document itself, or its BLAKE2b-512
// hash for a prehashed signature.
bool signature_matches_bytes(std::string_view signed_bytes, const MinisignSignature& signature,
                             const MinisignPublicKey& key) {
  // A signature made with another key id fails here, before any Ed25519 work.
  if (signature.key_id != key.key_id) return false;
  if (!ed25519_verify(key.key, signature.signature, signed_bytes)) return false;
  // The global signature binds the trusted comment to this very signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  return ed25519_verify(key.key, signature.global_signature, signed_comment);
}

bool signature_matches(std::string_view document, const MinisignSignature& signature, const MinisignPublicKey& key) {
  if (!signature.prehashed) return signature_matches_bytes(document, signature, key);
  // When hashing fails, the signature counts as not matching, giving the same answer as a wrong
  // signature.
  auto digest = blake2b512(document);
  return digest && signature_matches_bytes(*digest, signature, key);
}

struct KeyAndSignature {
  MinisignPublicKey key;
  MinisignSignature signature;
};

// The key is checked before the signature, so a bad key is the error reported even when the
// signature is bad too.
Result<KeyAndSignature> unwrap_key_and_signature(std::string_view signature_text, std::string_view key_text) {
  const auto key_file = decode_base64_text(key_text);
  if (!key_file) return fail(key_file.error());
  const auto key = parse_minisign_public_key(*key_file);
  if (!key) return fail("bad public key: " + key.error());
  const auto signature_file = decode_base64_text(signature_text);
  if (!signature_file) return fail(signature_file.error());
  const auto signature = parse_minisign_signature(*signature_file);
  if (!signature) return fail("bad signature: " + signature.error());
  return KeyAndSignature{*key, *signature};
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  // The first line is the untrusted comment, whatever it says.
  if (lines.size() < 2) return fail(std::string(invalid_encoding));
  // 42 bytes: 2 algorithm bytes, an 8-byte key id and a 32-byte key, matching the offsets taken
  // below.
  const auto bytes = decode_line(lines[1], 42);
  if (!bytes) return fail(bytes.error());
  // A key accepts either "Ed" or "ED"; whether the document is hashed is decided by the
  // signature's own algorithm bytes.
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return fail(std::string(unsupported_algorithm));
  return MinisignPublicKey{take<8>(*bytes, 2), take<32>(*bytes, 10)};
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  // Lines needed, in order: untrusted comment, signature, trusted comment, global signature;
  // anything after the fourth is ignored.
  if (lines.size() < 4) return fail(std::string(invalid_encoding));
  // 74 bytes: 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
  const auto bytes = decode_line(lines[1], 74);
  if (!bytes) return fail(bytes.error());
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail(std::string(unsupported_algorithm));
  }
  signature.key_id = take<8>(*bytes, 2);
  signature.signature = take<64>(*bytes, 10);
  if (!lines[2].starts_with(trusted_prefix)) return fail(std::string(invalid_encoding));
  // The text after the prefix is kept exactly, trailing spaces included, because the global
  // signature covers these bytes.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  const auto global = decode_line(lines[3], 64);
  if (!global) return fail(global.error());
  signature.global_signature = take<64>(*global, 0);
  return signature;
}

Status verify_minisign_signature(std::string_view document, std::string_view signature_text,
                                 std::string_view key_text) {
  const auto unwrapped = unwrap_key_and_signature(signature_text, key_text);
  if (!unwrapped) return fail(unwrapped.error());
  // The cause of a mismatch is not passed on: another key must read the same as a changed document.
  if (!signature_matches(document, unwrapped->signature, unwrapped->key)) return fail("the signature doesn't match");
  return {};
}

Result<std::string> verify_minisign_file(const std::filesystem::path& path, std::string_view signature_text,
                                         std::string_view key_text, std::size_t legacy_max_bytes) {
  // Key and signature problems are reported before the file is opened.
  const auto unwrapped = unwrap_key_and_signature(signature_text, key_text);
  if (!unwrapped) return fail(unwrapped.error());
  const MinisignSignature& signature = unwrapped->signature;
  bool matches = false;
  // Both branches give signature_matches_bytes what the Ed25519 signature covers: the 64-byte
  // digest or the whole file's bytes.
  if (signature.prehashed) {
    const auto digest = blake2b512_of_file(path);
    if (!digest) return fail(digest.error());
    matches = signature_matches_bytes(*digest, signature, unwrapped->key);
  } else {
    const auto document = read_file(path, legacy_max_bytes);
    if (!document) return fail(document.error());
    matches = signature_matches_bytes(*document, signature, unwrapped->key);
  }
  if (!matches) return fail("the signature doesn't match");
  // Reached only after both the main and the global signature matched, so the comment answered is
  // the signed one.
  return signature.trusted_comment;
}

}  // namespace vessmark
