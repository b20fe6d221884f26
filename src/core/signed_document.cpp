/*
 * Fetches a document's detached signature and decides whether the document may be accepted. A
 * fetched signature is checked with verify_minisign_signature, an oversized one is refused, and an
 * absent one passes only when both addresses parse as loopback URLs.
 */
#include "core/signed_document.hpp"

#include "core/minisign.hpp"
#include "core/url.hpp"

namespace vessmark {
namespace {

// An address that fails to parse counts as not loopback, so a missing signature is then refused.
bool is_loopback_address(std::string_view address) {
  auto url = Url::parse(address);
  return url && is_loopback_url(*url);
}

}  // namespace

SignatureFile fetch_signature(HttpClient& client, const std::string& document_address, std::uint64_t cap) {
  auto response = client.get(document_address + ".sig", GetOptions{cap});
  if (!response) {
    // Any failure but an over-cap body reads as absent; a too-large body is kept apart so that a
    // loopback address cannot excuse it.
    if (response.error().kind != HttpErrorKind::too_large) return {};
    return {SignatureFile::State::oversized, "the signature is larger than " + std::to_string(cap) + " bytes"};
  }
  if (!response->ok()) return {};
  return {SignatureFile::State::present, std::move(response->body)};
}

std::expected<void, SignatureRefusal> accept_signed_document(std::string_view document, const SignatureFile& signature,
                                                            std::string_view key, std::string_view requested_address,
                                                            std::string_view served_address) {
  switch (signature.state) {
    case SignatureFile::State::oversized:
      return std::unexpected(SignatureRefusal{false, signature.text});
    case SignatureFile::State::present:
      if (auto verified = verify_minisign_signature(document, signature.text, key); !verified) {
        return std::unexpected(SignatureRefusal{false, verified.error()});
      }
      return {};
    case SignatureFile::State::absent:
      break;
  }
  const bool local = is_loopback_address(requested_address) &&
                     (served_address.empty() || is_loopback_address(served_address));
  if (!local) return std::unexpected(SignatureRefusal{true, {}});
  return {};
}

}  // namespace vessmark
