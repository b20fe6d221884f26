// What a parse asks of the allocator and of ICU, counted in bytes. This program counts the global
// operator new and replaces ICU's conversion call with a counting one, so it is a program of its own: the
// other tests keep the usual allocator.
#include <dlfcn.h>
#include <unicode/uidna.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/idna.hpp"
#include "fixtures/allocations/counted_allocations.hpp"
#include "core/url.hpp"

namespace {

// The sizes of the texts ICU was given, while counting.
thread_local std::vector<std::size_t>* icu_inputs = nullptr;

}  // namespace

// ICU's conversion, counted and handed on to ICU's own (the header gives the name its version).
#define VESSMARK_NAME_OF(name) #name
#define VESSMARK_NAME(name) VESSMARK_NAME_OF(name)
extern "C" int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, int32_t length, char* dest,
                                          int32_t capacity, UIDNAInfo* info, UErrorCode* status) {
  using Convert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);
  static const auto icu = reinterpret_cast<Convert>(dlsym(RTLD_NEXT, VESSMARK_NAME(uidna_nameToASCII_UTF8)));
  if (icu_inputs != nullptr) icu_inputs->push_back(static_cast<std::size_t>(length));
  if (icu == nullptr) {  // no ICU behind this one: every conversion fails, and so does the test
    *status = U_UNSUPPORTED_ERROR;
    return 0;
  }
  return icu(idna, name, length, dest, capacity, info, status);
}

namespace vessmark {
namespace {

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

std::string address_with_host(std::string_view unit, std::size_t labels) {
  return "http://" + repeated(unit, labels) + "de/";
}

struct Counted {
  std::size_t bytes = 0;
  std::size_t written = 0;  // the serialized URL's size; 0 when refused
  bool parsed = false;
};

Counted parse_counted(const std::string& address) {
  Counted counted;
  std::optional<Result<Url>> url;
  test::start_counting_allocations();
  url.emplace(Url::parse(address));
  counted.bytes = test::stop_counting_allocations();
  counted.parsed = url->has_value();
  if (counted.parsed) counted.written = (*url)->text().size();
  return counted;
}

// Hosts of many labels of each kind that parses.
const char* const host_units[] = {
    "a.",                    // ASCII
    "\xC3\xBC.",             // beyond ASCII
    "\xC3\xBC\xE3\x80\x82",  // with the ideographic full stop, which is mapped to "."
    "xn--tda.",              // punycode
    "\xD7\x90.",             // right to left, so that the bidirectional rule is judged too
    "%C3%BC.",               // percent-encoded
};

TEST(UrlAllocations, AParseAsksForAFewCopiesOfWhatGoesInAndComesOut) {
  for (const char* unit : host_units) {
    for (const std::size_t labels : {100'000, 400'000}) {
      SCOPED_TRACE(std::string(unit) + " x " + std::to_string(labels));
      const std::string address = address_with_host(unit, labels);
      const Counted counted = parse_counted(address);
      ASSERT_TRUE(counted.parsed);
      EXPECT_LE(counted.bytes, 4 * (address.size() + counted.written))
          << "asked for " << counted.bytes << " bytes reading " << address.size() << " and writing " << counted.written;
    }
  }
}

// Long addresses, each long in one part: every part is read into its written form in a few copies
// at most, whether the address parses or a part is refused at its end.
TEST(UrlAllocations, EveryPartAsksForAFewCopiesOfWhatGoesInAndComesOut) {
  constexpr std::size_t n = 400'000;
  const std::string fdfa = "\xEF\xB7\xBA";       // maps to 18 characters, spaces among them, right to left
  const std::string kabushiki = "\xE3\x8D\xBF";  // maps to 4 ideographs: a label 4.5 times as long in ASCII
  const std::string kiromeetoru = "\xE3\x8C\x96";  // maps to 6 characters
  const struct {
    const char* part;
    std::string address;
    bool parses;
  } cases[] = {
      {"path of short segments", "http://h/" + repeated("a/", n), true},
      {"path beyond ASCII", "http://h/" + repeated("\xC3\xBC/", n), true},
      {"path with spaces and escapes", "http://h/" + repeated("a b%41/", n), true},
      {"path of dot segments", "http://h/" + repeated("a/./b/../%2E%2e/c/", n), true},
      {"file path with a drive letter", "file:///C|\\" + repeated("a\\", n), true},
      {"file path without slashes", "file:C:/" + repeated("a\\.\\", n), true},
      {"path of another scheme", "kvo://h/" + repeated("a\\ \xC3\xBC/", n), true},
      {"query", "http://h/?" + repeated("a=\xC3\xBC '&", n), true},
      {"query of another scheme", "kvo://h/?" + repeated("a=\xC3\xBC '&", n), true},
      {"fragment", "http://h/#" + repeated("a \xC3\xBC`", n), true},
      {"user", "http://" + repeated("u\xC3\xBC@", n) + "h/", true},
      {"user and password", "http://" + repeated("u\xC3\xBC", n) + ":" + repeated("p:@", n) + "@h/", true},
      {"host", "http://" + repeated("a.", n) + "de/", true},
      {"host beyond ASCII", "http://" + repeated("\xC3\xBC.", n) + "de/", true},
      {"host of another scheme", "kvo://" + repeated("a\xC3\xBC.", n) + "de/", true},
      {"file host", "file://" + repeated("a.", n) + "de/", true},
      {"host growing most in ASCII", "http://" + repeated(kabushiki + ".", n) + "de/", true},
      {"host refused late", "http://" + repeated(fdfa + ".", 64) + repeated("a.", n) + "de/", false},
      {"host refused at its end", "http://" + repeated("a.", n) + "de" + fdfa + "/", false},
      {"host of one long label refused", "http://" + repeated(fdfa, n) + "/", false},
      {"host refused as an address at its end", "http://" + repeated(kabushiki + ".", n) + "1/", false},
      {"host refused as an address after labels that grow",
       "http://" + repeated(kabushiki + ".", 64) + repeated("a.", n) + "0x1/", false},
      {"host refused late by an escaped space",
       "http://" + repeated(kiromeetoru + ".", 64) + repeated("a.", n) + "a%20b/", false},
      {"host with a forbidden character at its end", "http://" + repeated(kabushiki + ".", n) + "\xEF\xBC\x9C/", false},
      {"port", "http://h:" + repeated("0", n) + "8080/", true},
      {"scheme", repeated("s", n) + "://h/", true},
      {"address with tabs and line breaks", "http://h/" + repeated("a\t\n/", n), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const Counted counted = parse_counted(c.address);
    EXPECT_EQ(counted.parsed, c.parses);
    EXPECT_LE(counted.bytes, 4 * (c.address.size() + counted.written))
        << "asked for " << counted.bytes << " bytes reading " << c.address.size() << " and writing " << counted.written
        << ": " << static_cast<double>(counted.bytes) / static_cast<double>(c.address.size() + counted.written);
    // A refused address costs no more than an accepted one: two and a half copies of it at most,
    // however late it is refused.
    if (!c.parses) {
      EXPECT_LE(2 * counted.bytes, 5 * c.address.size())
          << "asked for " << counted.bytes << " bytes reading " << c.address.size() << ": "
          << static_cast<double>(counted.bytes) / static_cast<double>(c.address.size());
    }
  }
}

TEST(UrlAllocations, ARefusedHostAsksForAFewCopiesOfTheAddress) {
  // One label too long to convert, and a long run of combining marks.
  for (const char* unit : {"\xC3\xBC", "\xCC\x81\xCC\xA7"}) {
    SCOPED_TRACE(unit);
    const std::string address = address_with_host(unit, 100'000);
    const Counted counted = parse_counted(address);
    EXPECT_FALSE(counted.parsed);
    EXPECT_LE(counted.bytes, 4 * address.size()) << "asked for " << counted.bytes << " bytes";
  }
}

TEST(UrlAllocations, AShortAddressAsksForLittle) {
  // Small addresses are what the launcher parses all day; a parse of one stays within a few
  // hundred bytes beyond its own size.
  for (const char* address : {"http://example.com/",
                              "https://user:pw@b\xC3\xBC"
                              "cher.de:8443/a/b?q=1#f",
                              "http://127.1/", "http://[::1]:9/x"}) {
    SCOPED_TRACE(address);
    const Counted counted = parse_counted(address);
    ASSERT_TRUE(counted.parsed);
    EXPECT_LE(counted.bytes, 4 * (std::string_view(address).size() + counted.written) + 512);
  }
}

TEST(IdnaPieces, IcuIsGivenPiecesOfLabelsAndTheDomainAboutTwiceAtMost) {
  // ICU's conversion costs the square of what one call holds: each call holds a piece of a few
  // hundred bytes of whole labels (and a known label after it), and all calls together the domain
  // once, or twice where the bidirectional rule is judged across the pieces.
  const std::string long_label(1000, 'b');
  const std::pair<std::string, std::size_t> domains[] = {
      {"\xC3\xBC.", 0},
      {"\xD7\x90.", 0},
      {"\xC3\xBC\xE3\x80\x82", 0},
      {"xn--tda.", 0},
      {"\xC3\xBC." + long_label + ".", long_label.size()},
  };
  for (const auto& [unit, longest_label] : domains) {
    SCOPED_TRACE(unit);
    std::string domain;
    for (int i = 0; i < 20'000; ++i) domain += unit;
    domain += "de";
    std::vector<std::size_t> sizes;
    icu_inputs = &sizes;
    const Result<std::string> ascii = domain_to_ascii(domain);
    icu_inputs = nullptr;
    ASSERT_TRUE(ascii.has_value()) << ascii.error();
    ASSERT_FALSE(sizes.empty());
    const std::size_t piece = 256 + std::max<std::size_t>(longest_label + 8, 16) + 16;
    EXPECT_LE(*std::ranges::max_element(sizes), piece);
    std::size_t total = 0;
    for (const std::size_t size : sizes) total += size;
    EXPECT_LE(total, 2 * domain.size() + sizes.size() * 16);
  }
}

}  // namespace
}  // namespace vessmark
