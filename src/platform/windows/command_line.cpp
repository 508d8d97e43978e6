#include "platform/windows/command_line.hpp"

namespace kessnar::platform::windows {

std::string EscapeArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  const bool hasSpace = arg.find_first_of(" \t") != std::string_view::npos;
  const bool hasSpecial = arg.find_first_of("\"\\") != std::string_view::npos;
  if (!hasSpace && !hasSpecial) return std::string(arg);

  std::string escaped;
  escaped.reserve(arg.size() + 8);
  if (hasSpace) escaped += '"';
  std::size_t slashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else {
      // Backslashes only escape when a quote follows them.
      if (c == '"') escaped.append(slashes + 1, '\\');
      slashes = 0;
    }
    escaped += c;
  }
  if (hasSpace) {
    escaped.append(slashes, '\\');
    escaped += '"';
  }
  return escaped;
}

std::string MakeCommandLine(std::string_view program, const std::vector<std::string>& args) {
  // The first token ends at the next quote or, unquoted, at white space;
  // paths hold no quotes, so quoting when needed is enough.
  std::string line;
  if (program.find_first_of(" \t") != std::string_view::npos || program.empty()) {
    line.append("\"").append(program).append("\"");
  } else {
    line.append(program);
  }
  for (const std::string& arg : args) line.append(" ").append(EscapeArg(arg));
  return line;
}

}  // namespace kessnar::platform::windows
