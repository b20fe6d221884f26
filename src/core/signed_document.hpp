#pragma once
// The acceptance rule for a downloaded document that should carry a minisign signature (the
// client manifest, the plugin index), and the request for that signature. Callers word the
// refusal their own way; the decision is made here once.
//
// Any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"

namespace vessmark {

// What the request for a document's signature gave.
struct SignatureFile {
  enum class State {
    absent,     // no answer, a status outside 2xx, or a body that could not be read
    present,    // `text` holds the body
    oversized,  // a body larger than the cap arrived: a signature that is there but cannot be
                // right, never one that is missing (a loopback address excuses only that)
  };
  State state = State::absent;
  std::string text;  // present: the body's bytes; oversized: why it is refused
};

// GETs "{document_address}.sig" (the address text with ".sig" appended) with `client`, reading
// at most `cap` bytes of its body.
SignatureFile fetch_signature(HttpClient& client, const std::string& document_address, std::uint64_t cap);

struct SignatureRefusal {
  bool missing = false;  // no signature, and the document did not come from this machine
  std::string reason;    // otherwise: the check's text ("the signature doesn't match", ...)
};

// A present signature must verify with `key`, whatever the address; an oversized one always
// fails. A missing one is accepted only when the address asked for and the address that finally
// served the document (after redirects; empty means the same) both point at this machine: a
// loopback address that redirected elsewhere proves nothing.
std::expected<void, SignatureRefusal> accept_signed_document(std::string_view document, const SignatureFile& signature,
                                                            std::string_view key, std::string_view requested_address,
                                                            std::string_view served_address);

}  // namespace vessmark
