#include "core/idna.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fuzz/support/whole_domain_idna.hpp"

namespace vessmark {
namespace {

using fuzz::whole_domain_to_ascii;

std::string repeated(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Labels of every kind, alone and side by side, short and long enough to be converted in several
// pieces (the bidirectional rule then still judges the whole domain).
const std::string alef = "\xD7\x90", beth = "\xD7\x91";    // Hebrew, right to left
const std::string arabic_indic_one = "\xD9\xA1";         // an Arabic number
const std::string u_umlaut = "\xC3\xBC", sharp_s = "\xC3\x9F";
const std::string ideographic_stop = "\xE3\x80\x82", fullwidth_stop = "\xEF\xBC\x8E", halfwidth_stop = "\xEF\xBD\xA1";
const std::string acute = "\xCC\x81", cedilla_below = "\xCC\xA7", soft_hyphen = "\xC2\xAD";
const std::string zwnj = "\xE2\x80\x8C", zwj = "\xE2\x80\x8D", virama = "\xE0\xA5\x8D", ka = "\xE0\xA4\x95";
const std::string long_ltr = repeated("a.", 200), long_umlaut = repeated(u_umlaut + ".", 200);

TEST(Idna, AgreesWithOneCallOverTheWholeDomain) {
  const std::string domains[] = {
      // Mixed scripts, case and mapping.
      "b" + u_umlaut + "cher.de", "B\xC3\x9C" "CHER.DE", "fa" + sharp_s + ".de", "\xEF\xBC\xA5\xEF\xBC\xB8.com",
      "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", "\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",
      "a" + u_umlaut + "\xCE\xB1\xD0\xB1.com", "e" + acute + ".x", "a" + soft_hyphen + "b.c",
      // Separators that map to ".".
      "a" + ideographic_stop + "b", "a" + fullwidth_stop + "b" + halfwidth_stop + "c", u_umlaut + ideographic_stop,
      // Empty labels and a trailing dot.
      "a..b", ".a", u_umlaut + "..x", u_umlaut + ".", u_umlaut + "..", "." + u_umlaut, ".", "..",
      // Punycode labels: good, bad, and one not in normal form.
      "xn--bcher-kva.de", "XN--BCHER-KVA.de", "xn--tda." + u_umlaut, "xn--.x", "xn--a.x", "xn--zz-.x",
      "xn--a-ecp.ru", "xn--4db", "xn--4db.1a", "xn--ls8h.la",
      // Bidirectional text: a right-to-left label makes every label keep the rule.
      alef, alef + beth, alef + "." + beth, alef + ".a", alef + ".1a", "1a." + alef, alef + "1", "1" + alef,
      alef + arabic_indic_one, alef + "1" + arabic_indic_one, alef + acute, "a" + alef, alef + "a",
      "a-." + alef, alef + "." + u_umlaut, u_umlaut + "1." + alef, "1." + u_umlaut, arabic_indic_one + ".a",
      alef + long_ltr + "b", alef + "." + long_ltr + "1a", "1a." + long_ltr + alef, long_ltr + alef + "." + long_ltr,
      long_umlaut + alef + "." + long_umlaut + "1", "1" + long_umlaut + "." + alef,
      // Joiners, allowed only after a virama.
      ka + virama + zwnj + ka, ka + zwnj + ka, ka + virama + zwj, "a" + zwj, zwnj,
      // Hyphens and lengths are not judged.
      "-" + u_umlaut, u_umlaut + "-", "ab--" + u_umlaut, repeated(u_umlaut, 64) + ".de", repeated(u_umlaut, 1000),
      repeated(u_umlaut, 1001), repeated(u_umlaut + ".", 300) + "de", repeated("x", 300) + "." + u_umlaut,
      // Characters the mapping refuses, and combining marks first.
      "a\xE2\x92\x88" "b", "\xEF\xBF\xBD", acute + "a", "a." + acute, "a\xF0\x9F\x98\x80", u_umlaut + "%",
      u_umlaut + "_", "a b" + u_umlaut, u_umlaut + "\x01",
  };
  for (const std::string& domain : domains) {
    SCOPED_TRACE(domain);
    const Result<std::string> ours = domain_to_ascii(domain);
    const Result<std::string> reference = whole_domain_to_ascii(domain);
    EXPECT_EQ(ours.has_value(), reference.has_value()) << (ours ? *ours : ours.error());
    if (ours && reference) {
      EXPECT_EQ(*ours, *reference);
    }
  }
}

TEST(Idna, RefusesALongRunOfCombiningMarks) {
  // Marks the mapping drops do not count; a run stops at the next letter.
  const std::string marks = repeated(acute + cedilla_below, longest_mark_run / 2);
  for (const std::string& domain :
       {"a" + marks, "a" + marks + "b" + marks, "a" + repeated(soft_hyphen, 200) + "b", "a" + marks + soft_hyphen}) {
    SCOPED_TRACE(domain);
    const Result<std::string> ours = domain_to_ascii(domain);
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(*ours, *whole_domain_to_ascii(domain));
  }
  for (const std::string& domain : {"a" + marks + acute, "a" + marks + soft_hyphen + acute + ".b", "x." + marks + acute}) {
    SCOPED_TRACE(domain);
    const Result<std::string> ours = domain_to_ascii(domain);
    ASSERT_FALSE(ours);
    EXPECT_NE(ours.error().find("combining marks in a row"), std::string::npos) << ours.error();
  }
}

TEST(Idna, AJudgeSeesTheFormPieceByPieceAndSpeaksAfterIdna) {
  // Long enough for several pieces, and growing more in its later ones than in its first.
  for (const std::string& domain : {long_umlaut + "de", long_ltr + long_umlaut + alef, std::string("A.b")}) {
    SCOPED_TRACE(domain);
    std::string shown;
    std::size_t pieces = 0, lasts = 0;
    const AsciiJudge watch = [&](std::string_view piece, bool last) -> std::optional<std::string> {
      if (pieces++ > 0) shown += '.';
      shown += piece;
      lasts += last ? 1 : 0;
      return std::nullopt;
    };
    const Result<std::string> ascii = domain_to_ascii(domain, watch);
    ASSERT_TRUE(ascii) << ascii.error();
    EXPECT_EQ(*ascii, *whole_domain_to_ascii(domain));
    EXPECT_EQ(shown, *ascii);
    EXPECT_EQ(lasts, 1u);
  }
  const AsciiJudge refuse = [](std::string_view, bool) -> std::optional<std::string> { return "judged"; };
  EXPECT_EQ(domain_to_ascii(long_umlaut + "de", refuse).error(), "judged");
  EXPECT_EQ(domain_to_ascii("a.b", refuse).error(), "judged");
  // IDNA refuses the last piece: its reason wins over the judge's from the first.
  EXPECT_EQ(domain_to_ascii(long_umlaut + "\xEF\xBF\xBD", refuse).error(), "invalid international domain name");
  EXPECT_EQ(domain_to_ascii(repeated("1a.", 200) + alef, refuse).error(), "invalid international domain name");
}

}  // namespace
}  // namespace vessmark
