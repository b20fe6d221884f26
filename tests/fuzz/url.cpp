// Absolute URLs, reference resolution, form encoding and domains. A URL that parses must parse again
// from its written form to the same URL, and so must every resolved reference; form pairs written
// out read back as the same pairs; a domain converts as one ICU call over all of it converts it,
// judged or not.
// Input: the URL, then "\n--\n", then a reference (also read as a form-encoded query); each is
// also read as a domain.
#include "core/idna.hpp"
#include "core/url.hpp"
#include "core/utf8.hpp"
#include "support/fuzz_support.hpp"
#include "support/whole_domain_idna.hpp"

namespace {

using namespace vessmark;

void expect_same(const Url& a, const Url& b) {
  fuzz::expect(a.scheme() == b.scheme() && a.host() == b.host() && a.host_is_ipv6() == b.host_is_ipv6() &&
                   a.port() == b.port() && a.path() == b.path() && a.query() == b.query() &&
                   a.fragment() == b.fragment() && a.text() == b.text(),
               "a URL parses again from its written form to the same URL", a.text() + " / " + b.text());
}

void expect_reads_back(const Url& url) {
  auto again = Url::parse(url.text());
  fuzz::expect(again.has_value(), "a written URL parses again", url.text());
  expect_same(url, *again);
  // A web or file address has a path of "/" at least; another scheme's may be empty.
  fuzz::expect(url.path().empty() ? !is_special_scheme(url.scheme()) : url.path().front() == '/',
               "a path begins with a slash", url.text());
  fuzz::expect(!url.host().empty() || url.scheme() == "file", "a URL has a host", url.text());
  (void)url.path_segments();
  (void)is_loopback_url(url);
}

// The conversion agrees with the whole-domain call, but for a long run of combining marks, which it
// refuses on its own. (The parser never converts an empty domain.)
void expect_domain_converted(std::string_view text) {
  const std::string domain = decode_utf8_lossy(text);
  if (domain.empty()) return;
  const Result<std::string> ours = domain_to_ascii(domain);
  // A judge that refuses nothing changes nothing, and is shown all of the form, piece by piece.
  std::string shown;
  std::size_t pieces = 0;
  const Result<std::string> judged =
      domain_to_ascii(domain, [&](std::string_view piece, bool) -> std::optional<std::string> {
        if (pieces++ > 0) shown += '.';
        shown += piece;
        return std::nullopt;
      });
  fuzz::expect(judged.has_value() == ours.has_value() && (!ours || (*judged == *ours && shown == *ours)),
               "a judge that refuses nothing is shown the form and changes nothing", domain);
  const Result<std::string> reference = fuzz::whole_domain_to_ascii(domain);
  if (!ours && ours.error().ends_with("combining marks in a row")) return;
  fuzz::expect(ours.has_value() == reference.has_value() && (!ours || *ours == *reference),
               "a domain converts as one call over all of it converts it",
               domain + " / " + (ours ? *ours : ours.error()) + " / " + (reference ? *reference : reference.error()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  const std::string_view address = parts[0];
  const std::string_view reference = parts[1];

  auto url = Url::parse(address);
  if (url) {
    expect_reads_back(*url);
    fuzz::expect(url_scheme(address) == url->scheme(), "the scheme read without parsing is the parsed one",
                 url->text());
    auto resolved = url->resolve(reference);
    if (resolved) expect_reads_back(*resolved);
  }

  const auto pairs = parse_form_urlencoded(reference);
  fuzz::expect(parse_form_urlencoded(form_urlencode(pairs)) == pairs, "form pairs read back as written");
  if (!pairs.empty()) {
    fuzz::expect(query_param(reference, pairs.front().first) == pairs.front().second,
                 "the first pair of a name is the one found");
  }
  (void)percent_decode(reference);
  expect_domain_converted(address);
  expect_domain_converted(reference);
  return 0;
}
