// The signed fetch of the Plugin Hub's index.
#include "core/signed_document.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "hub/hub_index.hpp"

namespace vessmark {

Result<std::vector<HubPlugin>> fetch_hub_index(const std::string& address, const std::optional<std::string>& public_key,
                                               const HttpClientOptions& client_options) {
  auto parsed = Url::parse(address);
  if (!parsed) return fail("bad Plugin Hub address: " + parsed.error());
  auto client = build_hub_http_client(client_options);
  if (!client) return fail(client.error());

  auto index = hub_http_get(**client, address, hub_index_cap);
  if (!index) return fail("the Plugin Hub is unreachable (" + index.error() + ")");

  if (public_key) {
    // A failed signature request counts as no signature and its text is not kept; so do a body
    // over the cap and a body that is not UTF-8: from a named host the index is then refused as
    // unsigned, and from this machine it is taken as an unsigned one.
    SignatureFile signature = fetch_signature(**client, address, hub_signature_cap);
    if (signature.state == SignatureFile::State::oversized ||
        (signature.state == SignatureFile::State::present && !is_valid_utf8(signature.text))) {
      signature = {};
    }
    auto accepted = accept_signed_document(index->body, signature, *public_key, address, index->effective_url);
    if (!accepted) {
      if (accepted.error().missing) return fail(hub_not_signed_text);
      return fail("the Plugin Hub list is not trusted: " + accepted.error().reason);
    }
  }

  auto read = read_hub_index(index->body);
  if (!read) return fail("bad Plugin Hub list: " + read.error().text());

  // An entry that fails the check is left out silently: one bad entry must not hide the others.
  std::vector<HubPlugin> entries;
  for (HubPlugin& entry : read->plugins) {
    if (!validate_hub_entry(entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace vessmark
