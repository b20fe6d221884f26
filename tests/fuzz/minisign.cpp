// Minisign signatures and keys, their base64 wrapping, and the acceptance rule of signed documents.
// Beyond not crashing: a signature this target makes with its own key over the input's document
// and trusted comment must verify, in memory and from a file, and must stop verifying when the
// document or the comment changes; a document without a signature is accepted only from loopback.
// Input: document, trusted comment, signature file, key file, requested address, served address,
// separated by "\n--\n".
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/base64.hpp"
#include "core/minisign.hpp"
#include "core/signed_document.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "support/fuzz_support.hpp"

namespace {

using namespace vessmark;

// SigningKey makes a fresh Ed25519 key each time it is built, and keeps the key file in the form
// the launcher reads: "Ed", the 8-byte key id and the 32 raw public-key bytes, base64-encoded
// under an untrusted comment line, and then that whole text base64-encoded again.
struct SigningKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, &EVP_PKEY_free};
  std::string key_id = "fuzz-id!";
  std::string public_file;  // the key file's text, wrapped in base64 as the launcher takes it

  SigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                        &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    // If OpenSSL cannot make the key, the constructor throws, so the target stops rather than
    // checking signatures made with no key.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
      throw std::runtime_error("no Ed25519 key");
    }
    pkey.reset(made);
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    public_file = base64_encode("untrusted comment: fuzz key\n" + base64_encode("Ed" + key_id + raw) + "\n");
  }

  // The key is passed to EVP_DigestSignInit with no digest, so Ed25519 signs the message itself,
  // and each signature is 64 bytes.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      throw std::runtime_error("cannot sign");
    }
    return signature;
  }
};

// This hashes the document for the prehashed form, which the signature file marks with "ED"
// instead of "Ed".
std::string blake2b512(std::string_view bytes) {
  std::string digest(64, '\0');
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
             EVP_blake2b512(), nullptr);
  return digest;
}

// A signature file as minisign writes it, wrapped in base64.
std::string signature_file(const SigningKey& key, std::string_view document, std::string_view comment,
                           bool prehashed) {
  // The first signature covers the document, or its hash. The global signature covers that
  // signature followed by the trusted comment, which ties the comment to it.
  const std::string signature = key.sign(prehashed ? blake2b512(document) : std::string(document));
  const std::string global = key.sign(signature + std::string(comment));
  return base64_encode("untrusted comment: made by the fuzz target\n" +
                       base64_encode((prehashed ? "ED" : "Ed") + key.key_id + signature) + "\ntrusted comment: " +
                       std::string(comment) + "\n" + base64_encode(global) + "\n");
}

void check_own_signature(std::string_view document, std::string_view comment) {
  // The key is static, so one key is made once and serves every input.
  static const SigningKey key;
  // A trusted comment is one line, and the signature file is text.
  if (comment.find_first_of("\r\n") != std::string_view::npos || !is_valid_utf8(comment)) return;
  // The document's length picks the form, so inputs exercise both: a 4-byte document is prehashed
  // ("ED"), and a 5-byte one is not ("Ed").
  const bool prehashed = document.size() % 2 == 0;
  const std::string signature = signature_file(key, document, comment, prehashed);
  auto verified = verify_minisign_signature(document, signature, key.public_file);
  fuzz::expect(verified.has_value(), "a signature by the key verifies", verified ? "" : verified.error());
  fuzz::expect(!verify_minisign_signature(std::string(document) + "x", signature, key.public_file),
               "a signature does not cover a longer document");
  // A second file signs the same document under the comment plus "x". Its trusted comment line
  // then replaces the original one, while the original global signature is kept.
  const std::string other = signature_file(key, document, std::string(comment) + "x", prehashed);
  const std::string swapped_comment = base64_encode([&] {
    auto text = *decode_base64_text(signature);
    auto other_text = *decode_base64_text(other);
    const auto line = [](const std::string& t, int n) {
      std::size_t start = 0;
      for (int i = 0; i < n; ++i) start = t.find('\n', start) + 1;
      return t.substr(start, t.find('\n', start) - start);
    };
    return line(text, 0) + "\n" + line(text, 1) + "\n" + line(other_text, 2) + "\n" + line(text, 3) + "\n";
  }());
  fuzz::expect(!verify_minisign_signature(document, swapped_comment, key.public_file),
               "the trusted comment is bound to the signature");

  const auto file = fuzz::scratch_folder() / "download";
  fuzz::write_scratch_file(file, document);
  // The file check reads the document from disk with a 1 MiB cap (1 << 20) and answers the trusted
  // comment.
  auto comment_read = verify_minisign_file(file, signature, key.public_file, 1 << 20);
  fuzz::expect(comment_read.has_value() && *comment_read == comment, "a file check answers the trusted comment",
               comment_read ? *comment_read : comment_read.error());
}

// An address that does not parse as a URL counts as not loopback.
bool loopback(std::string_view address) {
  auto url = Url::parse(address);
  return url && is_loopback_url(*url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The six parts are the document, trusted comment, signature text, key text, requested address
  // and served address.
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 6);
  const std::string_view document = parts[0], comment = parts[1], signature_text = parts[2], key_text = parts[3];

  (void)parse_minisign_signature(signature_text);
  (void)parse_minisign_public_key(key_text);
  (void)verify_minisign_signature(document, signature_text, key_text);
  // The raw texts are verified both as given and base64-wrapped. These calls only have to not
  // crash.
  const std::string wrapped_signature = base64_encode(signature_text);
  const std::string wrapped_key = base64_encode(key_text);
  (void)verify_minisign_signature(document, wrapped_signature, wrapped_key);

  auto decoded = decode_base64(signature_text);
  // Because re-encoding must give back the input, no two different texts can decode to the same
  // bytes.
  if (decoded) fuzz::expect(base64_encode(*decoded) == signature_text, "base64 decoding is canonical");
  auto round = decode_base64(wrapped_signature);
  fuzz::expect(round.has_value() && *round == signature_text, "base64 reads back what it wrote");

  check_own_signature(document, comment);

  // Only the absent state can accept without a valid signature. It must then come from a loopback
  // request, and any served address given must be loopback too.
  for (auto state : {SignatureFile::State::absent, SignatureFile::State::present, SignatureFile::State::oversized}) {
    SignatureFile file{state, wrapped_signature};
    auto accepted = accept_signed_document(document, file, wrapped_key, parts[4], parts[5]);
    if (accepted && state != SignatureFile::State::present) {
      fuzz::expect(state == SignatureFile::State::absent, "an oversized signature is never accepted");
      fuzz::expect(loopback(parts[4]) && (parts[5].empty() || loopback(parts[5])),
                   "an unsigned document is accepted only from loopback");
    }
  }
  return 0;
}
