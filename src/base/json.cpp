/*
 * Writes a tree of values as JSON text, indented or on a single line. Both entry points first
 * search the whole tree for a real that is NaN or infinite, and only then start a recursion that
 * appends to one string. The layout travels down that recursion as a single number: zero and up
 * counts the nesting, a negative level means one line. The string and real writers can also be
 * called alone, but the search is not part of them, so the caller must then pass finite reals.
 */
#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "base/utf8.hpp"

namespace kessnar::base::json {

namespace {

constexpr std::string_view lowerHex = "0123456789abcdef";

// The first real that cannot be written, if any: such a document is refused whole.
const double* FindUnwritableReal(const Value& value) {
  // Walks depth first in document order. The result points into the tree itself, so the caller can
  // name the offending value while the tree lives.
  return std::visit(
      [](const auto& data) -> const double* {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, double>) {
          return std::isfinite(data) ? nullptr : &data;
        } else if constexpr (std::is_same_v<T, Object>) {
          for (const Member& member : data) {
            if (const double* bad = FindUnwritableReal(member.second)) return bad;
          }
          return nullptr;
        } else if constexpr (std::is_same_v<T, Array>) {
          for (const Value& element : data) {
            if (const double* bad = FindUnwritableReal(element)) return bad;
          }
          return nullptr;
        } else {
          return nullptr;
        }
      },
      value.data());
}

std::string UnsupportedValueText(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "+Inf" : "-Inf";
}

// A level below 0 lays the document out on one line.
constexpr int compact = -1;

void AppendIndent(std::string& out, int level) {
  if (level < 0) return;
  out.append(static_cast<std::size_t>(2 * level), ' ');
}

// A negative level is handed down unchanged, so nested values stay on the same line at any depth.
int Inner(int level) { return level < 0 ? level : level + 1; }

void AppendValue(std::string& out, const Value& value, int level);

void AppendObject(std::string& out, const Object& object, int level) {
  // Empty objects are closed at once; otherwise the indented form would put the braces on separate
  // lines.
  if (object.empty()) {
    out += "{}";
    return;
  }
  const bool flat = level < 0;
  out += flat ? "{" : "{\n";
  for (std::size_t i = 0; i < object.size(); ++i) {
    // Members sit one level deeper than the closing brace, which goes back to the object's own
    // level.
    AppendIndent(out, Inner(level));
    AppendQuoted(out, object[i].first);
    out += flat ? ":" : ": ";
    AppendValue(out, object[i].second, Inner(level));
    if (i + 1 < object.size()) out += ',';
    if (!flat) out += '\n';
  }
  AppendIndent(out, level);
  out += '}';
}

void AppendArray(std::string& out, const Array& array, int level) {
  if (array.empty()) {
    out += "[]";
    return;
  }
  const bool flat = level < 0;
  out += flat ? "[" : "[\n";
  for (std::size_t i = 0; i < array.size(); ++i) {
    AppendIndent(out, Inner(level));
    AppendValue(out, array[i], Inner(level));
    if (i + 1 < array.size()) out += ',';
    if (!flat) out += '\n';
  }
  AppendIndent(out, level);
  out += ']';
}

void AppendValue(std::string& out, const Value& value, int level) {
  std::visit(
      [&out, level](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, bool>) {
          out += data ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          char buffer[24];
          const auto result = std::to_chars(std::begin(buffer), std::end(buffer), data);
          out.append(buffer, result.ptr);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendReal(out, data);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendQuoted(out, data);
        } else if constexpr (std::is_same_v<T, Object>) {
          AppendObject(out, data, level);
        } else {
          // Only Array is left of the variant's types; a type added there would land here and
          // needs its own branch.
          AppendArray(out, data, level);
        }
      },
      value.data());
}

// Bytes written unchanged inside a string: printable ASCII except the quote,
// the backslash and the HTML-sensitive <, > and &.
bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendEscapedAscii(std::string& out, unsigned char c) {
  constexpr std::string_view shortForms = "\"\\\b\f\n\r\t";
  // Must stay in step with the string above, since the position found there picks the letter here.
  constexpr std::string_view letters = "\"\\bfnrt";
  if (const std::size_t at = shortForms.find(static_cast<char>(c)); at != shortForms.npos) {
    out.push_back('\\');
    out.push_back(letters[at]);
    return;
  }
  out += "\\u00";
  out.push_back(lowerHex[c >> 4]);
  out.push_back(lowerHex[c & 0xF]);
}

// The exponent of to_chars' scientific form: "+07", "-324".
int ExponentOf(std::string_view text) {
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  return exponent;
}

// Writes "[-]d.ddd" times 10^exponent in plain decimal notation, for the
// exponents that reals between 1e-6 and 1e21 have.
void AppendFixed(std::string& out, std::string_view mantissa, int exponent) {
  if (mantissa[0] == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  if (exponent < 0) {
    out += "0.";
    // "1.5" with exponent -3 gets two zeros after the point and gives "0.0015".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  // The number of digits before the point. With exponent 3 it is 4, so the digits "15" are padded
  // to "1500".
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    return;
  }
  // More digits than whole places: "1.2345" with exponent 1 splits after two digits and gives
  // "12.345".
  out.append(digits, 0, whole).append(".").append(digits, whole);
}

}  // namespace

Result<std::string> Write(const Value& root) {
  // Checked before any output exists, so a failure never leaves half a document.
  if (const double* bad = FindUnwritableReal(root)) {
    return fail("json: unsupported value: " + UnsupportedValueText(*bad));
  }
  std::string out;
  AppendValue(out, root, 0);
  out += '\n';
  return out;
}

Result<std::string> WriteCompact(const Value& root) {
  if (const double* bad = FindUnwritableReal(root)) {
    return fail("json: unsupported value: " + UnsupportedValueText(*bad));
  }
  std::string out;
  AppendValue(out, root, compact);
  return out;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      if (IsPlainAscii(c)) {
        out.push_back(static_cast<char>(c));
      } else {
        AppendEscapedAscii(out, c);
      }
      text.remove_prefix(1);
      continue;
    }
    const utf8::Rune rune = utf8::Decode(text);
    // ASCII was dealt with above, so a size of 1 can only mean a byte that is not valid UTF-8.
    if (rune.size == 1) {
      out += "\\ufffd";  // each invalid byte on its own
    } else if (rune.value == 0x2028 || rune.value == 0x2029) {
      // Valid JSON, but line ends to JavaScript.
      out += rune.value == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(0, rune.size));
    }
    text.remove_prefix(rune.size);
  }
  out.push_back('"');
}

void AppendReal(std::string& out, double value) {
  // The shortest digits come from the scientific form; to_chars' own fixed form
  // would spell large whole numbers exactly (999999999999999868928 instead of
  // 999999999999999900000).
  char buffer[32];
  // With no precision given, to_chars writes the fewest digits that read back as the same value.
  // The longest such text, like "-1.7976931348623157e+308", has 24 characters.
  const auto result =
      std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t mark = text.find('e');
  const double magnitude = std::fabs(value);
  // Zero lies below 1e-6 but must not take an exponent; it goes to the plain form and prints "0",
  // or "-0" when negative.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // "1e-07" is written "1e-7"; positive exponents here always have two digits.
    const bool paddedExponent =
        text.size() - mark == 4 && text[mark + 1] == '-' && text[mark + 2] == '0';
    // For "1e-07" this copies "1e-" and the next line adds the "7"; "1e-10" is copied whole.
    out.append(text.substr(0, paddedExponent ? mark + 2 : text.size()));
    if (paddedExponent) out.push_back(text.back());
    return;
  }
  AppendFixed(out, text.substr(0, mark), ExponentOf(text.substr(mark + 1)));
}

}  // namespace kessnar::base::json
