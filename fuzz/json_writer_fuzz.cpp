// The JSON writer on trees of arbitrary text, reals (any bit pattern, and
// decimal ones around the notation bounds), integers and booleans. A document
// it writes must be strict JSON in valid UTF-8; it refuses exactly the trees
// holding a NaN or an infinity.
//
// With KESSNAR_JSON_DUMP=<dir>, each document written is saved with a
// description of its tree, for json_roundtrip.py to read back with python.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "fuzz_input.hpp"
#include "json_check.hpp"
#include "platform/process.hpp"

namespace {

using kessnar::base::json::Array;
using kessnar::base::json::Object;
using kessnar::base::json::Value;

constexpr int maxDepth = 6;
constexpr int maxMembers = 8;

std::string Hex(std::string_view bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0xF]);
  }
  return hex;
}

// Builds a tree from the input and, beside it, its description: one line per
// node, "s <hex>", "r <bits in hex>", "i <n>", "b <0|1>", "o <members>" (each
// member a "k <hex>" line then its value) or "a <elements>".
class Builder {
 public:
  explicit Builder(FuzzedDataProvider& in) : in_(in) {}

  Value Build(int depth) {
    const int last = depth < maxDepth ? 6 : 4;
    switch (in_.ConsumeIntegralInRange(0, last)) {
      case 0:
        return Text(in_.ConsumeRandomLengthString(64));
      case 1:
        return Real(std::bit_cast<double>(in_.ConsumeIntegral<std::uint64_t>()));
      case 2:
        return Real(DecimalReal());
      case 3: {
        const auto n = in_.ConsumeIntegral<std::int64_t>();
        description += "i " + std::to_string(n) + "\n";
        return n;
      }
      case 4: {
        const bool b = in_.ConsumeBool();
        description += b ? "b 1\n" : "b 0\n";
        return b;
      }
      case 5: {
        const int count = in_.ConsumeIntegralInRange(0, maxMembers);
        description += "o " + std::to_string(count) + "\n";
        Object object;
        for (int i = 0; i < count; ++i) {
          std::string key = in_.ConsumeRandomLengthString(16);
          description += "k " + Hex(key) + "\n";
          Value value = Build(depth + 1);
          object.emplace_back(std::move(key), std::move(value));
        }
        return object;
      }
      default: {
        const int count = in_.ConsumeIntegralInRange(0, maxMembers);
        description += "a " + std::to_string(count) + "\n";
        Array array;
        for (int i = 0; i < count; ++i) array.push_back(Build(depth + 1));
        return array;
      }
    }
  }

  std::string description;
  bool unwritable = false;

 private:
  Value Text(std::string text) {
    description += "s " + Hex(text) + "\n";
    return text;
  }

  Value Real(double value) {
    unwritable = unwritable || !std::isfinite(value);
    char bits[16];
    const auto end =
        std::to_chars(bits, bits + sizeof bits, std::bit_cast<std::uint64_t>(value), 16).ptr;
    description += "r " + std::string(16 - static_cast<std::size_t>(end - bits), '0') +
                   std::string(bits, end) + "\n";
    return value;
  }

  // m × 10^e for exponents on both sides of the plain-notation bounds.
  double DecimalReal() {
    const auto mantissa = in_.ConsumeIntegralInRange<std::int64_t>(-99'999'999, 99'999'999);
    const int exponent = in_.ConsumeIntegralInRange(-30, 30);
    const std::string text = std::to_string(mantissa) + "e" + std::to_string(exponent);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }

  FuzzedDataProvider& in_;
};

void Dump(const char* dir, const std::string& document, const std::string& description) {
  static int count = 0;
  const std::string stem = std::string(dir) + "/" + std::to_string(kessnar::platform::OwnPid()) +
                           "-" + std::to_string(count++);
  std::ofstream(stem + ".json", std::ios::binary) << document;
  std::ofstream(stem + ".expect", std::ios::binary) << description;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kessnar::fuzz::Require;
  FuzzedDataProvider in(data, size);
  Builder builder(in);
  const Value root = builder.Build(0);
  const auto document = kessnar::base::json::Write(root);
  Require(document.has_value() != builder.unwritable);
  if (!document) return 0;
  Require(document->ends_with('\n'));
  if (const auto fault = kessnar::fuzz::CheckStrictJson(*document)) {
    std::fprintf(stderr, "invalid JSON: %s\n", fault->c_str());
    kessnar::fuzz::Violated();
  }
  if (const char* dir = std::getenv("KESSNAR_JSON_DUMP")) {
    Dump(dir, *document, builder.description);
  }
  return 0;
}
