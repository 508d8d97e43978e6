/*
 * Runs one table of command lines through a flag set and checks either the values stored or the
 * reason why reading stopped. Each case gets fresh variables holding the defaults, which are
 * registered by address, so parsing writes straight into them. The outcome then takes one of three
 * branches: read to the end, help asked for, or an exact fault line. Cases are independent of each
 * other, but within one the arguments are read in order and the first stop decides.
 */
#include "base/flags.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kessnar::base::flags {
namespace {

// What the options hold after reading. Plain data, so that the table below
// is a constant one.
struct Values {
  bool query = false;
  bool json = false;
  std::int64_t interval = 2;
  std::int64_t apply = 0;
  // A view does not own its text. In the table it points at string literals, which last for the
  // whole run; in the test loop it points at a local string, so the comparison has to happen
  // before that string goes away.
  std::string_view pidfile = "/run/default.pid";
  bool noSuggest = false;
  bool operator==(const Values&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator; without it a mismatch
// would show up as raw bytes. The switches appear as 0 or 1.
std::ostream& operator<<(std::ostream& out, const Values& v) {
  return out << "{query=" << v.query << " json=" << v.json << " interval=" << v.interval
             << " apply=" << v.apply << " pidfile=" << v.pidfile << " no-suggest=" << v.noSuggest
             << "}";
}

// Either the values read, or help, or the exact fault line (the program
// ends then, so the values are not looked at).
struct Case {
  std::vector<std::string> args;
  Values want{};
  // Decides which branch of the loop checks the case. When it is not empty, `want` is ignored,
  // which is why those rows simply pass {} for it.
  std::string_view stop{};  // "" read to the end, "HELP", or the fault line
};

constexpr std::string_view help = "HELP";

// Starts from the defaults, so a row states just what its arguments change. The parameter is a
// plain function pointer, which a lambda converts to as long as it captures nothing.
Values With(void (*change)(Values&)) {
  Values v;
  change(v);
  return v;
}

// A want of {} means the defaults, such as interval 2. It also proves that reading stopped: in
// {"status", "--query"} the switch after the plain word must leave query false. When an option is
// repeated the last value wins, so 3 followed by 4 gives 4. Prefixes choose the number base: 010
// is octal 8, and 0x_1f is 16 + 15 = 31.
const Case cases[] = {
    // Both dash forms, "=value", switches.
    {{}, {}},
    {{"--query"}, With([](Values& v) { v.query = true; })},
    {{"-query", "-json"}, With([](Values& v) { v.query = v.json = true; })},
    {{"--no-suggest"}, With([](Values& v) { v.noSuggest = true; })},
    {{"--query=false"}, {}},
    {{"--query=1", "-json=t", "--no-suggest=T"},
     With([](Values& v) { v.query = v.json = v.noSuggest = true; })},
    {{"--query=TRUE", "--json=true", "--no-suggest=True"},
     With([](Values& v) { v.query = v.json = v.noSuggest = true; })},
    {{"--query", "--query=0", "--json", "--json=f", "--no-suggest", "--no-suggest=F"}, {}},
    {{"--query", "--query=FALSE", "--json", "--json=false", "--no-suggest", "--no-suggest=False"},
     {}},
    {{"--query="}, {}, R"(invalid boolean value "" for -query: parse error)"},
    {{"-json=yes"}, {}, R"(invalid boolean value "yes" for -json: parse error)"},
    // A switch never takes the next argument: "false" ends the reading.
    {{"--query", "false", "--json"}, With([](Values& v) { v.query = true; })},

    // Values for whole numbers and texts.
    {{"--interval", "5"}, With([](Values& v) { v.interval = 5; })},
    {{"-interval=5"}, With([](Values& v) { v.interval = 5; })},
    {{"--apply", "-5"}, With([](Values& v) { v.apply = -5; })},
    {{"--apply=+1234"}, With([](Values& v) { v.apply = 1234; })},
    {{"--pidfile", "--json"}, With([](Values& v) { v.pidfile = "--json"; })},
    {{"--pidfile="}, With([](Values& v) { v.pidfile = ""; })},
    {{"--pidfile", ""}, With([](Values& v) { v.pidfile = ""; })},
    {{"--pidfile=a=b c"}, With([](Values& v) { v.pidfile = "a=b c"; })},
    {{"--interval", "3", "--interval=4"}, With([](Values& v) { v.interval = 4; })},

    // Number forms of Go's ParseInt with base 0.
    {{"--interval", "010"}, With([](Values& v) { v.interval = 8; })},
    {{"--interval", "0x10"}, With([](Values& v) { v.interval = 16; })},
    {{"--interval", "0XfF"}, With([](Values& v) { v.interval = 255; })},
    {{"--interval", "0o17"}, With([](Values& v) { v.interval = 15; })},
    {{"--interval", "0O17"}, With([](Values& v) { v.interval = 15; })},
    {{"--interval", "0b101"}, With([](Values& v) { v.interval = 5; })},
    {{"--interval", "-0B11"}, With([](Values& v) { v.interval = -3; })},
    {{"--interval", "0"}, With([](Values& v) { v.interval = 0; })},
    {{"--interval", "1_000"}, With([](Values& v) { v.interval = 1000; })},
    {{"--interval", "0x_1f"}, With([](Values& v) { v.interval = 31; })},
    {{"--interval", "0_10"}, With([](Values& v) { v.interval = 8; })},
    {{"--interval", "9223372036854775807"},
     With([](Values& v) { v.interval = 9223372036854775807; })},
    {{"--interval", "-9223372036854775808"},
     With([](Values& v) { v.interval = std::numeric_limits<std::int64_t>::min(); })},
    {{"--interval", "_1"}, {}, R"(invalid value "_1" for flag -interval: parse error)"},
    {{"--interval", "1__0"}, {}, R"(invalid value "1__0" for flag -interval: parse error)"},
    {{"--interval", "1_"}, {}, R"(invalid value "1_" for flag -interval: parse error)"},
    {{"--interval", "0x"}, {}, R"(invalid value "0x" for flag -interval: parse error)"},
    {{"--interval", "08"}, {}, R"(invalid value "08" for flag -interval: parse error)"},
    {{"--interval", "0b2"}, {}, R"(invalid value "0b2" for flag -interval: parse error)"},
    {{"--interval", "1.5"}, {}, R"(invalid value "1.5" for flag -interval: parse error)"},
    {{"--interval", " 5"}, {}, R"(invalid value " 5" for flag -interval: parse error)"},
    {{"--interval="}, {}, R"(invalid value "" for flag -interval: parse error)"},
    {{"--apply", "abc"}, {}, R"(invalid value "abc" for flag -apply: parse error)"},
    {{"--apply", "a\"b\n"}, {}, R"(invalid value "a\"b\n" for flag -apply: parse error)"},
    {{"--interval", "9223372036854775808"},
     {},
     R"(invalid value "9223372036854775808" for flag -interval: value out of range)"},
    {{"--interval", "-9223372036854775809"},
     {},
     R"(invalid value "-9223372036854775809" for flag -interval: value out of range)"},
    {{"--interval", "0x1_0000_0000_0000_0000"},
     {},
     R"(invalid value "0x1_0000_0000_0000_0000" for flag -interval: value out of range)"},

    // Missing values.
    {{"--interval"}, {}, "flag needs an argument: -interval"},
    {{"--query", "-pidfile"}, {}, "flag needs an argument: -pidfile"},

    // Where reading stops.
    {{"status", "--query"}, {}},
    {{"-", "--query"}, {}},
    {{"", "--query"}, {}},
    {{"--json", "--", "--query"}, With([](Values& v) { v.json = true; })},
    {{"--", "--nope"}, {}},
    {{"--query", "status", "--nope"}, With([](Values& v) { v.query = true; })},

    // Bad syntax and unknown names.
    {{"---x"}, {}, "bad flag syntax: ---x"},
    {{"---query"}, {}, "bad flag syntax: ---query"},
    {{"--=x"}, {}, "bad flag syntax: --=x"},
    {{"-="}, {}, "bad flag syntax: -="},
    {{"--nope"}, {}, "flag provided but not defined: -nope"},
    {{"-nope=1"}, {}, "flag provided but not defined: -nope"},
    {{"--Query"}, {}, "flag provided but not defined: -Query"},
    {{"--query", "--nope", "-h"}, {}, "flag provided but not defined: -nope"},

    // Help requests.
    {{"-h"}, {}, help},
    {{"--h"}, {}, help},
    {{"-help"}, {}, help},
    {{"--help"}, {}, help},
    {{"--help=1"}, {}, help},
    {{"-h=no"}, {}, help},
    {{"--query", "-h"}, {}, help},
    {{"-h", "--nope"}, {}, help},
};

TEST(FlagSet, ReadsLikeGoFlagPackage) {
  for (const Case& c : cases) {
    std::string shown;
    // The brackets keep empty arguments and blanks visible in the trace: {"--pidfile", ""} shows
    // as [--pidfile] [].
    for (const std::string& arg : c.args) shown += "[" + arg + "] ";
    SCOPED_TRACE(shown);

    Values got;
    // The text option is registered with a std::string, while Values holds a view. This string
    // therefore starts with the default and stands in for the field during parsing; without that
    // start, rows that never name the option would compare an empty path.
    std::string pidfile(got.pidfile);
    // Built anew for each case, since the registered pointers refer to variables of this one pass
    // through the loop.
    FlagSet set;
    set.Bool("query", &got.query, "one-shot");
    set.Bool("json", &got.json, "JSON");
    set.Int("interval", &got.interval, "seconds");
    set.Int("apply", &got.apply, "pid");
    set.String("pidfile", &pidfile, "path");
    set.Bool("no-suggest", &got.noSuggest, "no suggestions");

    const auto result = set.Parse(c.args);
    if (c.stop.empty()) {
      // A failed ASSERT leaves the whole test function, so later rows are not run. It has to come
      // before the result is used, and it prints the unexpected fault line.
      ASSERT_TRUE(result.has_value()) << result.error().line;
      // Copied back only now, because parsing may have changed the string and a view taken earlier
      // could point at its old storage.
      got.pidfile = pidfile;
      EXPECT_EQ(got, c.want);
    } else if (c.stop == help) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, Stop::Kind::Help);
      // A help stop carries no text. "HELP" is just the table's own marker, which is why this
      // branch does not compare the line with c.stop.
      EXPECT_EQ(result.error().line, "");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, Stop::Kind::Fault);
      // Compared in full. Faults about a named option show it with one dash however it was typed,
      // so --nope and -nope=1 both report -nope, whereas bad syntax repeats the argument as given,
      // as in ---x.
      EXPECT_EQ(result.error().line, c.stop);
    }
  }
}

}  // namespace
}  // namespace kessnar::base::flags
