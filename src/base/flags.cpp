/*
 * Reads command-line options into variables that the caller registered beforehand. Each
 * registration stores an untyped pointer beside a kind, and the parser relies on that kind to cast
 * the pointer back, so the two must agree and the variable must outlive the parse. Parsing goes
 * left to right and writes each value at once, which is why a fault can leave earlier targets
 * changed.
 */
#include "base/flags.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"

namespace kessnar::base::flags {

namespace {

std::unexpected<Stop> Fault(std::string line) {
  return std::unexpected(Stop{Stop::Kind::Fault, std::move(line)});
}

}  // namespace

void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  options_.push_back({std::move(name), Kind::Bool, target, std::move(usage)});
}

void FlagSet::Int(std::string name, std::int64_t* target, std::string usage) {
  options_.push_back({std::move(name), Kind::Int, target, std::move(usage)});
}

void FlagSet::String(std::string name, std::string* target, std::string usage) {
  options_.push_back({std::move(name), Kind::String, target, std::move(usage)});
}

const FlagSet::Option* FlagSet::find(std::string_view name) const {
  const auto found = std::find_if(options_.begin(), options_.end(),
                                  [name](const Option& option) { return option.name == name; });
  // If a name was registered twice, the first registration is the one found.
  return found == options_.end() ? nullptr : &*found;
}

bool FlagSet::WasSet(std::string_view name) const {
  return std::find(set_.begin(), set_.end(), name) != set_.end();
}

std::expected<void, Stop> FlagSet::Parse(const std::vector<std::string>& args) {
  // Only the record of options met is reset; targets keep whatever they held, so defaults belong
  // there before the call.
  set_.clear();
  for (std::size_t next = 0; next < args.size();) {
    const std::string& arg = args[next];
    // "", "-" and anything without a leading dash end the options silently.
    if (arg.size() < 2 || arg[0] != '-') return {};
    ++next;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) return {};  // "--" ends the options and is dropped
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fault("bad flag syntax: " + arg);
    }
    std::optional<std::string_view> value;
    // Only the first equals sign splits: "-a=b=c" gives "a" and "b=c". "-a=" gives a value that is
    // present but empty, so the next argument is not taken.
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    const Option* option = find(name);
    if (option == nullptr) {
      // Tested after the lookup, so a program can register its own "h" or "help".
      if (name == "help" || name == "h") return std::unexpected(Stop{Stop::Kind::Help, {}});
      return Fault("flag provided but not defined: -" + std::string(name));
    }

    // Recorded before the value is read, so WasSet answers true even when that value turns out to
    // be faulty.
    set_.push_back(option->name);
    if (option->kind == Kind::Bool) {
      // A switch never takes the next argument.
      const auto on = ParseGoBool(value.value_or("true"));
      if (!on) {
        return Fault("invalid boolean value " + Quote(*value) + " for -" + option->name + ": " +
                     on.error());
      }
      *static_cast<bool*>(option->target) = *on;
      continue;
    }

    if (!value) {
      // The index already points past the option, so reaching the size means nothing follows.
      if (next == args.size()) return Fault("flag needs an argument: -" + option->name);
      value = args[next++];  // taken whatever it looks like, "-5" included
    }
    if (option->kind == Kind::String) {
      *static_cast<std::string*>(option->target) = std::string(*value);
      continue;
    }
    const auto number = ParseGoInt(*value);
    if (!number) {
      return Fault("invalid value " + Quote(*value) + " for flag -" + option->name + ": " +
                   number.error());
    }
    *static_cast<std::int64_t*>(option->target) = *number;
  }
  return {};
}

std::expected<std::int64_t, std::string> ParseGoInt(std::string_view text) {
  // Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8, and "1_000" is 1000.
  const auto value = ParseGoInteger(text, 0);
  if (value) return *value;
  return std::unexpected(value.error() == IntFault::Range ? "value out of range" : "parse error");
}

std::expected<bool, std::string> ParseGoBool(std::string_view text) {
  constexpr std::string_view on[] = {"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::string_view off[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(on), std::end(on), text) != std::end(on)) return true;
  if (std::find(std::begin(off), std::end(off), text) != std::end(off)) return false;
  return std::unexpected("parse error");
}

}  // namespace kessnar::base::flags
