#pragma once
// Checking detached minisign (Ed25519) signatures of downloaded documents against the update key.
// Pure: no state, no locks; any thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 hash of the document; "Ed" signs the bytes
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// Parse the plain (already unwrapped) file texts. Errors are the bare verifier messages:
// "Invalid encoding in minisign data" or "This signature algorithm is not supported by this implementation".
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Both texts still carry their outer base64 wrapping, as fetched and as configured.
// Errors: those of decode_base64_text, "bad public key: {}", "bad signature: {}",
// "the signature doesn't match".
Status verify_minisign_signature(std::string_view document, std::string_view signature_text,
                                 std::string_view key_text);

// The same check for the regular file at `path`, answering the signature's trusted comment. A
// prehashed signature (what minisign writes by default) is checked while the file streams through
// the hash; a legacy one needs the whole file in memory and fails with "File too large" past
// `legacy_max_bytes`. A file that cannot be read fails with the system's text.
Result<std::string> verify_minisign_file(const std::filesystem::path& path, std::string_view signature_text,
                                         std::string_view key_text, std::size_t legacy_max_bytes);

}  // namespace vessmark
