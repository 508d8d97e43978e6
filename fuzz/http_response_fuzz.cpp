// The HTTP response reader on any byte stream: fed whole or in pieces (sizes
// taken from the input's first byte), it must come to the same outcome, and a
// response it accepts stays within its limits.
#include <string>

#include "fuzz_input.hpp"
#include "http/http.hpp"

namespace {

using kessnar::fuzz::Require;
using kessnar::http::Response;
using kessnar::http::ResponseReader;
using Outcome = kessnar::base::Result<Response>;

Outcome ReadInPieces(std::string_view bytes, std::size_t size) {
  ResponseReader reader;
  for (std::size_t at = 0; at < bytes.size() && !reader.Done(); at += size) {
    if (auto fed = reader.Feed(bytes.substr(at, size)); !fed) {
      return kessnar::base::fail(fed.error());
    }
  }
  return reader.Finish();
}

bool Same(const Outcome& a, const Outcome& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error().message() == b.error().message();
  return a->status == b->status && a->body == b->body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view bytes = kessnar::fuzz::AsText(data + 1, size - 1);
  const Outcome whole = kessnar::http::ReadResponse(bytes);
  Require(Same(whole, ReadInPieces(bytes, piece)));
  if (whole) {
    Require(whole->status >= 200 && whole->status <= 599);
    Require(whole->body.size() <= kessnar::http::maxBodyBytes);
  }
  return 0;
}
