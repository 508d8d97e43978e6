// ParseDrmFdinfo: any text. A client it gives has a driver, and the file's
// other lines before it change nothing.
#include <string>

#include "fuzz_input.hpp"
#include "hardware/drm/drm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kessnar::fuzz::Require;
  const std::string_view text = kessnar::fuzz::AsText(data, size);
  const auto client = kessnar::hardware::ParseDrmFdinfo(text);
  const auto after = kessnar::hardware::ParseDrmFdinfo("pos:\t0\nflags:\t02\n" + std::string(text));
  Require(client.has_value() == after.has_value());
  if (!client) return 0;
  Require(!client->driver.empty());
  Require(client->driver == after->driver && client->pdev == after->pdev &&
          client->id == after->id && client->vramBytes == after->vramBytes);
  return 0;
}
