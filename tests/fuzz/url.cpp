// Absolute URLs, reference resolution and form encoding. A URL that parses must parse again from
// its written form to the same URL, and so must every resolved reference; form pairs written out
// read back as the same pairs. Input: the URL, then "\n--\n", then a reference (also read as a
// form-encoded query).
#include <cstdint>

#include "core/url.hpp"
#include "support/fuzz_support.hpp"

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
  const bool web = url.scheme() == "http" || url.scheme() == "https" || url.scheme() == "ws" ||
                   url.scheme() == "wss" || url.scheme() == "ftp" || url.scheme() == "file";
  fuzz::expect(url.path().empty() ? !web : url.path().front() == '/', "a path begins with a slash", url.text());
  fuzz::expect(!url.host().empty() || url.scheme() == "file", "a URL has a host", url.text());
  (void)url.path_segments();
  (void)is_loopback_url(url);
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
  return 0;
}
