// Numbers read from and written as text: what parses, what is refused with
// which message, and the two written forms.
#include "core/NumberText.h"

#include <gtest/gtest.h>

#include "core/Error.h"

namespace pixolet {
namespace {

TEST(NumberTextTest, ParsesPlainDecimalNumbers) {
  // Covers either sign, surrounding spaces, a point with digits on one side only, an exponent and
  // leading zeros. Since -0 == 0, the last case doesn't tell which zero comes back.
  const std::pair<const char*, double> cases[] = {
      {"0", 0},    {"12.5", 12.5}, {"-0.5", -0.5}, {"+7", 7},  {" 42 ", 42},
      {".5", 0.5}, {"5.", 5},      {"1e3", 1000},  {"007", 7}, {"-0", 0},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(ParseNumber(text), number) << text;
}

// A refusal whose message names the text as it was given.
template <class Parse>
void ExpectRefused(Parse parse, const char* text, const std::string& kind) {
  // Acceptance is reported by hand, because without an exception nothing else here would fail. An
  // exception of another type isn't caught and fails the calling test.
  try {
    parse(text);
    ADD_FAILURE() << "accepted '" << text << "'";
  } catch (const TError& e) {
    EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid " + kind);
  }
}

TEST(NumberTextTest, RefusesAnythingElseNamingTheText) {
  // Every character must belong to the number, so 5a is refused instead of read as 5. 1e400 is
  // well formed but too large for a double.
  for (const char* text : {"", " ", "-", ".", "1.2.3", "--1..2", "abc", "5a", "1e", "+-1", "++1", "inf",
                           "nan", "1e400", "1,5", "0x10"})
    ExpectRefused(ParseNumber, text, "number");
}

TEST(NumberTextTest, FloatsStayWithinTheirRange) {
  EXPECT_EQ(ParseFloat("0.1"), 0.1F);
  EXPECT_EQ(ParseFloat("-3e38"), -3e38F);
  // 3.5e38 fits a double but lies just past the largest float, about 3.4e38, so it must be refused
  // and not become infinity.
  for (const char* text : {"3.5e38", "-1e39", "x"}) ExpectRefused(ParseFloat, text, "number");
}

TEST(NumberTextTest, WholeNumbersTakeNoFractionNorSpaces) {
  EXPECT_EQ(ParseWholeNumber("1000"), 1000);
  EXPECT_EQ(ParseWholeNumber("-3"), -3);
  EXPECT_EQ(ParseWholeNumber("+3"), 3);
  // Stricter than ParseNumber, which takes 1e3 and outer spaces. 2147483648 is one more than a
  // 32-bit int can hold.
  for (const char* text : {"5.6", "5.0", "", " 5", "5 ", "1e3", "2147483648", "-", "+"})
    ExpectRefused(ParseWholeNumber, text, "whole number");
}

TEST(NumberTextTest, GeneralFormIsShortestUpToFifteenDigits) {
  EXPECT_EQ(GeneralNumberText(0), "0");
  EXPECT_EQ(GeneralNumberText(-0.0), "0");
  EXPECT_EQ(GeneralNumberText(12.5), "12.5");
  EXPECT_EQ(GeneralNumberText(5.6), "5.6");
  EXPECT_EQ(GeneralNumberText(1000), "1000");
  // Adding 0.0 widens the float to double, exposing its error: 0.10000000149011612 is cut to
  // fifteen significant digits, while 5.6 above stays short.
  EXPECT_EQ(GeneralNumberText(0.0 + 0.1F), "0.100000001490116");
}

TEST(NumberTextTest, FixedFormHasExactlyTheDecimalsAsked) {
  EXPECT_EQ(FixedNumberText(1.5, 2), "1.50");
  EXPECT_EQ(FixedNumberText(7, 2), "7.00");
  // The sign stays as long as a nonzero digit survives rounding, unlike -0.001 below.
  EXPECT_EQ(FixedNumberText(-0.5, 2), "-0.50");
  EXPECT_EQ(FixedNumberText(5.6, 0), "6");
  EXPECT_EQ(FixedNumberText(-0.001, 2), "0.00");  // no signed zero
  EXPECT_EQ(FixedNumberText(2.5, 0), "2");        // ties to even
  // Large values are written out in full and never switch to an exponent.
  EXPECT_EQ(FixedNumberText(1e20, 1), "100000000000000000000.0");
}

}  // namespace
}  // namespace pixolet
