#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kessnar::base::flags {

// Why reading stopped short of running a mode.
struct Stop {
  enum class Kind { Help, Fault };
  Kind kind;
  std::string line;  // the fault line (without line end); empty for Help
};

// A set of named options read with the rules of Go's flag package: "-name" or
// "--name", "=value" or the next argument (not for switches), reading stops at
// the first non-option, "--" ends the options and is dropped, last value wins.
class FlagSet {
 public:
  void Bool(std::string name, bool* target, std::string usage);
  void Int(std::string name, std::int64_t* target, std::string usage);
  void String(std::string name, std::string* target, std::string usage);

  // Reads `args` (without the program name). On success the targets hold the
  // values; otherwise the result says whether help was asked for or which
  // fault was found (targets may be partly set).
  std::expected<void, Stop> Parse(const std::vector<std::string>& args);
  // Whether the last Parse met the option, whatever its value (Go's flag.Visit).
  bool WasSet(std::string_view name) const;

 private:
  enum class Kind { Bool, Int, String };
  struct Option {
    std::string name;
    Kind kind;
    void* target;
    std::string usage;
  };
  const Option* find(std::string_view name) const;
  std::vector<Option> options_;
  std::vector<std::string> set_;
};

// Go's strconv.ParseInt(text, 0, 64) error words: "parse error" or "value out of range".
std::expected<std::int64_t, std::string> ParseGoInt(std::string_view text);
// Go's strconv.ParseBool.
std::expected<bool, std::string> ParseGoBool(std::string_view text);

}  // namespace kessnar::base::flags
