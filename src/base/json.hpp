#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace kessnar::base::json {

class Value;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // members keep their insertion order
using Array = std::vector<Value>;

// A JSON value tree; the callers decide which members exist (omit-when-empty
// is theirs), the writer only lays the tree out.
class Value {
 public:
  Value(bool b) : data_(b) {}                      // NOLINT(google-explicit-constructor)
  Value(std::int64_t i) : data_(i) {}              // NOLINT(google-explicit-constructor)
  Value(int i) : data_(std::int64_t{i}) {}         // NOLINT(google-explicit-constructor)
  Value(double d) : data_(d) {}                    // NOLINT(google-explicit-constructor)
  Value(std::string s) : data_(std::move(s)) {}    // NOLINT(google-explicit-constructor)
  Value(const char* s) : data_(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(Object o) : data_(std::move(o)) {}         // NOLINT(google-explicit-constructor)
  Value(Array a) : data_(std::move(a)) {}          // NOLINT(google-explicit-constructor)

  using Data = std::variant<bool, std::int64_t, double, std::string, Object, Array>;
  const Data& data() const { return data_; }

 private:
  Data data_;
};

// The indented document: two spaces per level, "key": value, one member or
// element per line, ending with "}\n" (or "]\n"). Fails, producing nothing,
// when a real is NaN or infinite.
Result<std::string> Write(const Value& root);
// The same document on one line, without spaces or a line end.
Result<std::string> WriteCompact(const Value& root);

// Appends one JSON string literal (quotes included) with HTML-safe escapes and
// invalid UTF-8 replaced by \ufffd.
void AppendQuoted(std::string& out, std::string_view text);

// Appends the shortest round-trip form of a finite real: plain between 1e-6
// and 1e21 (whole values without a point), else with a signed exponent.
void AppendReal(std::string& out, double value);

}  // namespace kessnar::base::json
