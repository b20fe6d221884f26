#pragma once
// The acceptance rule for a downloaded document that should carry a minisign signature (the
// client manifest, the plugin index). Callers fetch the signature their own way and word the
// refusal their own way; the decision is made here once.
//
// Any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vessmark {

struct SignatureRefusal {
  bool missing = false;  // no signature, and the document did not come from this machine
  std::string reason;    // otherwise: the check's text ("the signature doesn't match", ...)
};

// A present signature must verify with `key`, whatever the address. A missing one is accepted
// only when the address asked for and the address that finally served the document (after
// redirects; empty means the same) both point at this machine: a loopback address that
// redirected elsewhere proves nothing.
std::expected<void, SignatureRefusal> accept_signed_document(std::string_view document,
                                                            const std::optional<std::string>& signature,
                                                            std::string_view key, std::string_view requested_address,
                                                            std::string_view served_address);

}  // namespace vessmark
