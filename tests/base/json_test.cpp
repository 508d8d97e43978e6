/*
 * Checks the JSON writer from its parts to whole documents: first real numbers and quoted strings
 * alone, then the indented and the one-line layout. The expected texts are exact, including line
 * ends and member order. Writing a document returns either the text or an error, and the last test
 * checks that error for numbers JSON cannot express.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kessnar::base::json {
namespace {

// AppendReal adds to the end of an existing string, so the test gives it an empty one to see its
// output alone.
std::string Real(double value) {
  std::string out;
  AppendReal(out, value);
  return out;
}

std::string Quoted(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

TEST(AppendReal, WritesShortestFormWithGoExponentRules) {
  struct Case {
    double value;
    std::string want;
  };
  // The rows sit on both sides of the switch to exponent form: 1e-6 is still written out while
  // 1e-7 is not, and 1e20 is written out while 1e21 is not. The shortest text that reads back as
  // the same double is wanted, so 0.1 + 0.2 needs all 17 digits.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {75.5, "75.5"},
      {-12.25, "-12.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-7, "-2.5e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1.25e22, "-1.25e+22"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(Real(c.value), c.want) << c.want;
}

TEST(AppendQuoted, EscapesLikeGoEncodingJson) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The string with a NUL inside is built with an explicit length of 4, since a plain literal
  // would end at the NUL. Byte 0x7f passes through unescaped, while <, > and & do not.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("a\x00\x01\x1f", 4), R"("a\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"C:/dir\\x", R"("C:/dir\\x")"},
      {"école 日本 😀", "\"école 日本 😀\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82z", R"("a\ufffd\ufffdz")"},  // every invalid byte on its own
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.in), c.want) << c.in;
}

TEST(Write, LaysOutTheIndentedDocument) {
  // The members are deliberately not in alphabetical order, so the output also shows that an
  // object keeps the order it was given.
  const Value doc = Object{
      {"name", "GPU"},
      {"count", 2},
      {"min", std::numeric_limits<std::int64_t>::min()},
      {"on", true},
      {"off", false},
      {"ratio", 0.5},
      {"nested", Object{{"a", 1}, {"b", Object{{"c", "d"}}}}},
      {"list", Array{Object{{"x", 1}}, 2, Array{"y"}}},
  };
  const std::string want = R"({
  "name": "GPU",
  "count": 2,
  "min": -9223372036854775808,
  "on": true,
  "off": false,
  "ratio": 0.5,
  "nested": {
    "a": 1,
    "b": {
      "c": "d"
    }
  },
  "list": [
    {
      "x": 1
    },
    2,
    [
      "y"
    ]
  ]
}
)";
  const auto got = Write(doc);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, want);
}

TEST(Write, WritesEmptyContainersOnOneLine) {
  EXPECT_EQ(Write(Object{}).value(), "{}\n");
  EXPECT_EQ(Write(Object{{"a", Array{}}, {"b", Object{}}}).value(),
            "{\n  \"a\": [],\n  \"b\": {}\n}\n");
}

TEST(WriteCompact, LaysTheDocumentOutOnOneLine) {
  const Value tree =
      Object{{"a", 1}, {"b", Array{Object{}, Array{}, "x y", 2.5}}, {"c", Object{{"d", true}}}};
  // The fallback text turns a refusal into an ordinary mismatch instead of an exception. Unlike
  // Write, the compact form ends without a newline.
  EXPECT_EQ(WriteCompact(tree).value_or("refused"),
            R"({"a":1,"b":[{},[],"x y",2.5],"c":{"d":true}})");
  EXPECT_FALSE(WriteCompact(Array{std::numeric_limits<double>::infinity()}));
}

TEST(Write, RefusesRealsThatAreNotFinite) {
  struct Case {
    double value;
    std::string want;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    // The bad number lies three containers deep and after a valid member, so the error has to
    // travel out through each level and no partial text may be returned.
    const Value doc = Object{{"ok", 1.5}, {"temps", Array{Object{{"temp_c", c.value}}}}};
    const auto got = Write(doc);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

}  // namespace
}  // namespace kessnar::base::json
