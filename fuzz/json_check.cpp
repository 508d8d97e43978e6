/*
 * Checks one JSON document by recursive descent, with a single cursor that moves only forward over
 * the text and builds nothing from it. Value looks at the next byte and picks the method for that
 * kind of value; Object and Array come back to Value one level deeper. A method that meets bad
 * text records a reason and returns false, and its callers return at once, so Run can join that
 * reason to the place where the cursor stopped.
 */
#include "json_check.hpp"

#include <cstdint>

namespace kessnar::fuzz {

namespace {

// Bounds the recursion, and so the stack a hostile nesting can use. The outermost value has depth
// 0, so 257 nested arrays pass and a 258th is refused.
constexpr int maxDepth = 256;

class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  std::optional<std::string> Run() {
    SkipSpace();
    if (!Value(0)) return Fault();
    SkipSpace();
    if (at_ != text_.size()) {
      why_ = "text after the value";
      return Fault();
    }
    return std::nullopt;
  }

 private:
  // Reads the cursor as the failing method left it: "[1,]" gives "value expected at byte 3", the
  // offset of the closing bracket.
  std::optional<std::string> Fault() const {
    return std::string(why_) + " at byte " + std::to_string(at_);
  }
  bool Fail(const char* why) {
    why_ = why;
    return false;
  }
  // The cast keeps bytes from 0x80 up positive. With a signed char, 0xFF would read as -1 and be
  // taken for the end of the text.
  int Peek() const { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_]) : -1; }
  bool Eat(char c) {
    if (Peek() != static_cast<unsigned char>(c)) return false;
    ++at_;
    return true;
  }
  void SkipSpace() {
    while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r') ++at_;
  }
  bool Word(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" simply compares unequal.
    if (text_.substr(at_, word.size()) != word) return Fail("unknown literal");
    at_ += word.size();
    return true;
  }

  bool Value(int depth) {
    if (depth > maxDepth) return Fail("nested too deep");
    switch (Peek()) {
      case '{':
        return Object(depth);
      case '[':
        return Array(depth);
      case '"':
        return String();
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        // Also reached at the end of the text, where Number finds no digit and reports that a
        // value was expected.
        return Number();
    }
  }

  bool Object(int depth) {
    ++at_;
    SkipSpace();
    if (Eat('}')) return true;
    for (;;) {
      SkipSpace();
      // After a comma the loop comes back here and must find a key, so {"a":1,} fails; only the
      // check before the loop accepts an empty object.
      if (Peek() != '"') return Fail("object key expected");
      if (!String()) return false;
      SkipSpace();
      if (!Eat(':')) return Fail("':' expected");
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Eat('}')) return true;
      if (!Eat(',')) return Fail("',' or '}' expected");
    }
  }

  bool Array(int depth) {
    ++at_;
    SkipSpace();
    if (Eat(']')) return true;
    for (;;) {
      SkipSpace();
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Eat(']')) return true;
      if (!Eat(',')) return Fail("',' or ']' expected");
    }
  }

  bool Digits() {
    const std::size_t start = at_;
    while (Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ > start;
  }

  bool Number() {
    Eat('-');
    // A leading zero must be the whole integer part: "0.5" passes, "01" does not.
    if (Eat('0')) {
      if (Peek() >= '0' && Peek() <= '9') return Fail("leading zero");
    } else if (!Digits()) {
      return Fail("value expected");
    }
    // Digits runs only once the point has been consumed, so "12" passes and "12." fails.
    if (Eat('.') && !Digits()) return Fail("digits expected after '.'");
    if (Eat('e') || Eat('E')) {
      if (!Eat('+')) Eat('-');
      if (!Digits()) return Fail("exponent digits expected");
    }
    return true;
  }

  std::optional<std::uint32_t> Hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = Peek();
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      // Each digit shifts the earlier ones up by four bits: "00e9" gives 14, then 14 * 16 + 9 =
      // 233.
      value = value * 16 + digit;
      ++at_;
    }
    return value;
  }

  bool Escape() {
    const int c = Peek();
    ++at_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return Fail("unknown escape");
    }
    const auto unit = Hex4();
    if (!unit) return Fail("four hex digits expected");
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return Fail("lone low surrogate");
    if (*unit < 0xD800 || *unit > 0xDBFF) return true;
    if (!Eat('\\') || !Eat('u')) return Fail("high surrogate without its pair");
    const auto low = Hex4();
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return Fail("high surrogate without its pair");
    return true;
  }

  // One multi-byte UTF-8 character, strictly.
  bool Character() {
    const int lead = Peek();
    int length;
    int low = 0x80, high = 0xBF;  // bounds of the second byte
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a character,
    // so they all end in the lead byte error.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return Fail("invalid UTF-8 lead byte");
    }
    ++at_;
    for (int i = 1; i < length; ++i) {
      const int c = Peek();
      // The end of the text reads as -1, below either lower bound, so a truncated character fails
      // here too. E0 80 80 fails at its second byte, which must be at least 0xA0.
      if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) {
        return Fail("invalid UTF-8 sequence");
      }
      ++at_;
    }
    return true;
  }

  bool String() {
    ++at_;
    for (;;) {
      const int c = Peek();
      // Must come before the control character test, since -1 is also below 0x20.
      if (c < 0) return Fail("unterminated string");
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("raw control character in string");
      if (c == '\\') {
        ++at_;
        if (!Escape()) return false;
      } else if (c < 0x80) {
        ++at_;
      } else if (!Character()) {
        return false;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  // Points only at string literals, so it needs no owner.
  const char* why_ = "";
};

}  // namespace

std::optional<std::string> CheckStrictJson(std::string_view text) { return Checker(text).Run(); }

}  // namespace kessnar::fuzz
