// The llama.cpp, vLLM and LM Studio replies, a metrics text and a /proc/net/tcp
// table on any text: every model kept is named, a metric read is a number
// not below zero, every listening socket has an inode.
#include <cmath>
#include <string>

#include "fuzz_input.hpp"
#include "inference/servers.hpp"
#include "procfs/sockets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kessnar::fuzz::Require;
  namespace inference = kessnar::inference;
  const std::string_view text = kessnar::fuzz::AsText(data, size);
  if (const auto model = inference::ParseLlamaProps(text)) {
    Require(!model->Name.empty() && model->Name.find('/') == std::string::npos);
  }
  for (const auto& list :
       {inference::ParseVLLMModels(text), inference::ParseLMStudioModels(text)}) {
    if (!list) continue;
    for (const auto& m : *list) Require(!m.Name.empty() && m.PID == 0);
  }
  const auto ratio = inference::MetricValue(text, {"vllm:gpu_cache_usage_perc"}, "model_name=");
  Require(!ratio || (std::isfinite(*ratio) && *ratio >= 0));
  for (const auto& socket : kessnar::procfs::ParseListeningSockets(text))
    Require(socket.inode != 0);
  return 0;
}
