/*
 * Reads the text once, character by character, with an open quote as its only mode; adjacent
 * quoted and bare parts join into one word, so a"b c"d gives ab cd.
 */
#include "alerts/command_line.hpp"

#include <optional>
#include <utility>

namespace kessnar::alerts {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

base::Result<std::vector<std::string>> SplitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // '' is a word, empty but there
  std::optional<char> quote;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == *quote) {
        quote.reset();
      } else if (*quote == '"' && c == '\\' && i + 1 < text.size() &&
                 (text[i + 1] == '"' || text[i + 1] == '\\')) {
        // Stepping past the backslash keeps the escaped quote from closing the word; before other
        // characters the backslash stays.
        word += text[++i];
      } else {
        word += c;
      }
    } else if (IsBlank(c)) {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
    } else {
      // Set before the quote test, so that '' still counts as a word.
      inWord = true;
      if (c == '"' || c == '\'') {
        quote = c;
      } else {
        word += c;
      }
    }
  }
  if (quote) return base::fail("guillemet non fermé");
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return base::fail("commande vide");
  return words;
}

}  // namespace kessnar::alerts
