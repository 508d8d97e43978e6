/*
 * Covers the text helpers in three groups: formatting and escaping, trimming, splitting and
 * lower-casing, and reading numbers. Most tests are tables of inputs with exact results. The
 * parsers return either a value or an error whose message is compared word for word, because the
 * input is quoted inside it. Strings are treated as bytes that are usually UTF-8, so many tables
 * include broken sequences to pin down what happens to them.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kessnar::base {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Fixed, RoundsLikePrintf) {
  struct Case {
    double value;
    int decimals;
    std::string want;
  };
  // What is rounded is the stored binary value, not the decimal that was typed. 1.005 is stored
  // slightly below itself and gives 1.00, whereas 0.05 is stored slightly above and gives 0.1.
  // -12.25 is exact, hence a true tie that goes to the even digit, -12.2. The 1e300 row needs 301
  // digits, more than a small fixed buffer would hold.
  const Case cases[] = {
      {0, 0, "0"},
      {0, 1, "0.0"},
      {-0.0, 0, "-0"},
      {-0.0, 1, "-0.0"},
      {-0.4, 0, "-0"},  // keeps the sign of the value, as printf does
      {2.5, 0, "2"},    // exact ties go to the even neighbour
      {3.5, 0, "4"},
      {0.125, 2, "0.12"},
      {75.05, 1, "75.0"},   // 75.05 is stored as 75.04999...
      {99.95, 1, "100.0"},  // stored as 99.95000...03
      {0.05, 1, "0.1"},
      {1.005, 2, "1.00"},
      {2048.4, 0, "2048"},
      {87.5, 1, "87.5"},
      {-12.25, 1, "-12.2"},
      {1e300, 0,
       "100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"
       "508044786404370444383288387817694252323536043057564479218478670698284838720092657580373783"
       "023379478809005936895323497079994508111903896764088007465274278014249457925878882005684283"
       "8115669472196386865459400540160"},
      {nan, 1, "NaN"},
      {inf, 0, "+Inf"},
      {-inf, 1, "-Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fixed(c.value, c.decimals), c.want) << c.value << " with " << c.decimals;
  }
}

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"école 日本 😀", "\"école 日本 😀\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      {"\xff", R"("\xff")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},        // truncated sequence: byte by byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
      {"\u0085\u00a0\u00ad", R"("\u0085\u00a0\u00ad")"},
      {"\u200b\u2028\u202e\ufeff", R"("\u200b\u2028\u202e\ufeff")"},
      {"\ue000\ufffe", R"("\ue000\ufffe")"},
      {"\U0010ffff", R"("\U0010ffff")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Printable, EscapesControlCharactersOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Backslashes stay as they are, so the result cannot be turned back: a real newline and a typed
  // backslash followed by n look alike. The lone 0x9b is split from "31m" in the source because a
  // hex escape would otherwise swallow the digits 3 and 1.
  const Case cases[] = {
      {"python3 train.py", "python3 train.py"},
      {"C:\\Program Files\\app.exe", "C:\\Program Files\\app.exe"},  // backslashes kept
      {"école 日本 😀 \"q\"", "école 日本 😀 \"q\""},
      {"a\nb\r\tc", R"(a\nb\r\tc)"},
      {"\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\x07)"},
      {std::string("\x00\x7f", 2), R"(\x00\x7f)"},
      {"x\n[ALERTE] 2026-01-01 00:00:00 faux", R"(x\n[ALERTE] 2026-01-01 00:00:00 faux)"},
      {"\u0085\u009b31m", R"(\u0085\u009b31m)"},  // C1 as characters
      {"\x9b"
       "31m",
       R"(\x9b31m)"},            // C1 as a lone byte
      {"\xff\xc3", "\xff\xc3"},  // other invalid bytes kept
      {"\u00a0\u200b", "\u00a0\u200b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.in), c.want) << c.in;
}

TEST(ParseFiniteFloat, RefusesNaNAndInfinities) {
  EXPECT_EQ(ParseFiniteFloat("12.5").value(), 12.5);
  for (const std::string in : {"nan", "NaN", "inf", "-Inf", "+infinity"}) {
    const auto got = ParseFiniteFloat(in);
    ASSERT_FALSE(got.has_value()) << in;
    // The message keeps the ParseFloat prefix but has its own ending, since "nan" and "inf" are
    // valid syntax for ParseFloat itself.
    EXPECT_EQ(got.error().message(),
              "strconv.ParseFloat: parsing \"" + in + "\": not a finite number");
  }
  EXPECT_FALSE(ParseFiniteFloat("1e400").has_value());
}

TEST(TrimSpace, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  // White space has to be recognised as whole characters from both ends: U+3000 takes three bytes,
  // so looking at single bytes from the right would miss it or cut it apart.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" \t x y \r\n", "x y"},
      {"\u00a0x\u3000", "x"},
      {"\u0085\u1680x\u2029\u202f\u205f", "x"},
      {"\u2000\u200ax\u2028", "x"},
      {"\u200bx", "\u200bx"},  // zero-width space is not white space
      {"\xff x ", "\xff x"},   // an invalid byte stops the trimming
      {"x\xc2", "x\xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(TrimChars, TrimsTheCutSet) {
  EXPECT_EQ(TrimChars("[N/A]", "[]"), "N/A");
  // The second argument is a set, not a sequence, so blanks and quotes come off in whatever order
  // they occur.
  EXPECT_EQ(TrimChars("  \"x\" ", " \""), "x");
  EXPECT_EQ(TrimChars("\"\"", "\""), "");
  EXPECT_EQ(TrimChars("x", ""), "x");
}

TEST(Split, CutsAtEverySeparatorUpToTheLimit) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(Split("a, b,,c", ','), (Parts{"a", " b", "", "c"}));
  // An empty text still yields one empty part; no parts at all come back only for a limit of 0.
  EXPECT_EQ(Split("", ','), (Parts{""}));
  // The last part allowed takes the rest uncut, so with a limit of 2 the second comma stays inside
  // "b,c".
  EXPECT_EQ(Split("a,b,c", ',', 2), (Parts{"a", "b,c"}));
  EXPECT_EQ(Split("a,b", ',', 1), (Parts{"a,b"}));
  EXPECT_EQ(Split("a,b", ',', 0), Parts{});
}

TEST(ToLower, MapsUnicodeUpperCase) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Characters are mapped one at a time without looking at their neighbours, so the sigma ending a
  // word becomes σ and not the final form ς. The length in bytes can change: İ takes two bytes and
  // its result i takes one. Invalid bytes are passed through.
  const Case cases[] = {
      {"Explorer.EXE", "explorer.exe"},
      {"ÉCOLE Ça", "école ça"},
      {"ΣΑΣ Ά", "σασ ά"},
      {"ПРИВЕТ Ёж", "привет ёж"},
      {"ŁÓDŹ ŸİǅǄ", "łódź ÿiǆǆ"},
      {"ẞ Ω K Å", "ß ω k å"},  // sharp s, ohm, kelvin and angstrom signs
      {"ＡＢＣ", "ａｂｃ"},
      {"ß日本", "ß日本"},
      {"\xff"
       "A\xc3",
       "\xff"
       "a\xc3"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.in), c.want) << c.in;
}

TEST(ParseInt, ReadsSignedDecimal) {
  struct Case {
    std::string in;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"-42", -42},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    const auto got = ParseInt(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ParseInt, RefusesWithStrconvMessages) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Only plain decimal is read here: 0x10 and 1_000 are refused, although the option parser
  // accepts both. In the last row the digits overflow before the x is reached, so the range error
  // is reported rather than the syntax error.
  const Case cases[] = {
      {"", R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {"abc", R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
      {" 1", R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"12a", R"(strconv.ParseInt: parsing "12a": invalid syntax)"},
      {"1_000", R"(strconv.ParseInt: parsing "1_000": invalid syntax)"},
      {"0x10", R"(strconv.ParseInt: parsing "0x10": invalid syntax)"},
      {"[N/A]", R"(strconv.ParseInt: parsing "[N/A]": invalid syntax)"},
      {"9223372036854775808",
       R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809",
       R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999x",
       R"(strconv.ParseInt: parsing "99999999999999999999x": value out of range)"},
  };
  for (const Case& c : cases) {
    const auto got = ParseInt(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(ParseFloat, ReadsGoFloatSyntax) {
  struct Case {
    std::string in;
    double want;
  };
  // Hexadecimal input scales by a power of two: 0X1.8P1 is (1 + 8/16) * 2 = 3.
  const Case cases[] = {
      {"8192", 8192},
      {"75.5", 75.5},
      {"+1.5", 1.5},
      {"-2.25", -2.25},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"0.1", 0.1},
      {"1_000.5", 1000.5},
      {"0x1p-2", 0.25},
      {"0X1.8P1", 3},
      {"inf", inf},
      {"+Inf", inf},
      {"-infinity", -inf},
      {"INFINITY", inf},
      {"1e-400", 0},  // too small is zero, not an error
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases) {
    const auto got = ParseFloat(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ParseFloat, KeepsSignOfZeroAndReadsNaN) {
  // Zero and minus zero compare equal, and NaN is unequal even to itself, so neither could be
  // checked with EXPECT_EQ in the table above.
  EXPECT_TRUE(std::signbit(ParseFloat("-0").value()));
  EXPECT_TRUE(std::signbit(ParseFloat("-1e-400").value()));
  EXPECT_FALSE(std::signbit(ParseFloat("0").value()));
  EXPECT_TRUE(std::isnan(ParseFloat("NaN").value()));
  EXPECT_TRUE(std::isnan(ParseFloat("nan").value()));
}

TEST(ParseFloat, RefusesWithStrconvMessages) {
  // Hexadecimal numbers without a p exponent are refused, which is why 0x1 and 0x1.8 stand here.
  // NaN takes no sign, unlike the infinities.
  const std::string syntax[] = {"",     "abc",   "[N/A]", "N/A",  " 1",   "1 ",   "1e",   "1e+",
                                ".",    "1.2.3", "infin", "+nan", "-NaN", "_1",   "1__0", "1_",
                                "1e_5", "0x1",   "0x",    "1x",   "--1",  "0x1.8"};
  for (const std::string& in : syntax) {
    const auto got = ParseFloat(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().message(),
              "strconv.ParseFloat: parsing " + Quote(in) + ": invalid syntax");
  }
  // Well formed but too large for a double, whose binary exponent ends at 1023. Overflow is an
  // error, in contrast to underflow, which gives zero.
  for (const std::string in : {"1e400", "-1e400", "0x1p2000"}) {
    const auto got = ParseFloat(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().message(),
              "strconv.ParseFloat: parsing \"" + in + "\": value out of range");
  }
}

}  // namespace
}  // namespace kessnar::base
