#include "core/signed_document.hpp"

#include "core/minisign.hpp"
#include "core/url.hpp"

namespace vessmark {
namespace {

bool is_loopback_address(std::string_view address) {
  auto url = Url::parse(address);
  return url && is_loopback_url(*url);
}

}  // namespace

std::expected<void, SignatureRefusal> accept_signed_document(std::string_view document,
                                                            const std::optional<std::string>& signature,
                                                            std::string_view key, std::string_view requested_address,
                                                            std::string_view served_address) {
  if (signature) {
    if (auto verified = verify_minisign_signature(document, *signature, key); !verified) {
      return std::unexpected(SignatureRefusal{false, verified.error()});
    }
    return {};
  }
  const bool local = is_loopback_address(requested_address) &&
                     (served_address.empty() || is_loopback_address(served_address));
  if (!local) return std::unexpected(SignatureRefusal{true, {}});
  return {};
}

}  // namespace vessmark
