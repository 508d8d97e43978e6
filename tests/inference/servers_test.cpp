/*
 * Checks how replies of several inference servers become one list of models, and how those models
 * then get the memory figures the driver reports. The first tests feed fixed replies, metrics text
 * and address lists to the parsers. The last one builds models and VRAM holders by hand, ties them
 * through a small process tree and compares the changed models. Results are flattened to text, so
 * an error message and a list of models compare the same way.
 */
#include "inference/servers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "inference/driver_figures.hpp"

namespace kessnar::inference {
namespace {

// "name kind; " per model, or "error <message>".
std::string listed(const base::Result<std::vector<models::ActiveModel>>& list) {
  if (!list) return "error " + list.error().message();
  std::string text;
  for (const models::ActiveModel& m : *list) text += m.Name + " " + m.Kind + "; ";
  return text;
}

TEST(ServerRepliesTest, EachServerReadsOnlyItsOwnReply) {
  const std::string props =
      R"({"total_slots":1,"model_path":"/srv/models/Qwen2.5-7B-Q4_K_M.gguf"})";
  const std::string vllm =
      R"({"object":"list","data":[{"id":"Qwen/Qwen2.5-7B","owned_by":"vllm"}]})";
  const std::string llamaList = R"({"object":"list","data":[{"id":"x","owned_by":"llamacpp"}]})";
  const std::string lmstudio =
      R"({"data":[{"id":"a","state":"loaded"},{"id":"b","state":"not-loaded"}]})";
  const struct {
    std::string reply;
    std::string props, vllm, lmstudio;
  } cases[] = {
      {props, "Qwen2.5-7B-Q4_K_M llama.cpp; ", "error réponse sans liste \"data\"",
       "error réponse sans liste \"data\""},
      {R"({"model_path":"C:\\models\\phi3.GGUF"})", "phi3 llama.cpp; ",
       "error réponse sans liste \"data\"", "error réponse sans liste \"data\""},
      {vllm, "error réponse sans \"model_path\"", "Qwen/Qwen2.5-7B vllm; ",
       "error modèle sans \"state\""},
      {llamaList, "error réponse sans \"model_path\"", "error modèle d'un autre serveur que vLLM",
       "error modèle sans \"state\""},
      {lmstudio, "error réponse sans \"model_path\"", "error modèle d'un autre serveur que vLLM",
       "a lmstudio; "},
      {"<!DOCTYPE html><html></html>", "error réponse JSON invalide",
       "error réponse sans liste \"data\"", "error réponse sans liste \"data\""},
  };
  for (const auto& c : cases) {
    auto one = ParseLlamaProps(c.reply);
    // This parser gives a single model, so it is wrapped in a list, and its error is passed on as
    // a failed list, to let one helper print all three results.
    EXPECT_EQ(one ? listed(std::vector{*one}) : listed(base::fail(one.error())), c.props)
        << c.reply;
    EXPECT_EQ(listed(ParseVLLMModels(c.reply)), c.vllm) << c.reply;
    EXPECT_EQ(listed(ParseLMStudioModels(c.reply)), c.lmstudio) << c.reply;
  }
}

// The second argument lists accepted names for one figure, and the third picks the sample by its
// label. The exponent form 9.1e-1 reads as 0.91 and the timestamp after it is ignored. A nan
// sample is passed over for the next one, 0.5. A label or name without a sample gives no value,
// which differs from 0.
TEST(ServerRepliesTest, MetricValue) {
  const std::string text =
      "# HELP vllm:gpu_cache_usage_perc GPU KV-cache usage.\n"
      "vllm:gpu_cache_usage_perc{model_name=\"a\"} 0.25\n"
      "vllm:kv_cache_usage_perc{engine=\"0\",model_name=\"b\"} 9.1e-1 1734480000\n"
      "llamacpp:kv_cache_usage_ratio nan\n"
      "llamacpp:kv_cache_usage_ratio 0.5\n";
  const std::vector<std::string_view> vllm{"vllm:gpu_cache_usage_perc", "vllm:kv_cache_usage_perc"};
  EXPECT_EQ(MetricValue(text, vllm, "model_name=\"a\""), 0.25);
  EXPECT_EQ(MetricValue(text, vllm, "model_name=\"b\""), 0.91);
  EXPECT_EQ(MetricValue(text, vllm, "model_name=\"c\""), std::nullopt);
  EXPECT_EQ(MetricValue(text, {"llamacpp:kv_cache_usage_ratio"}), 0.5);
  EXPECT_EQ(MetricValue(text, {"llamacpp:requests_processing"}), std::nullopt);
}

// The port is required in this list, whereas OLLAMA_HOST has a default one. Spaces around an entry
// and a trailing slash are dropped, and an IPv6 host gets its brackets back when printed.
TEST(ServerListTest, Parse) {
  auto list = ParseServerList("127.0.0.1:8080, http://[::1]:1234/,localhost:8000");
  ASSERT_TRUE(list) << list.error().message();
  std::string text;
  for (const ServerAddress& s : *list) text += http::Authority(s.endpoint) + " ";
  EXPECT_EQ(text, "127.0.0.1:8080 [::1]:1234 localhost:8000 ");
  for (const auto& [bad, why] : std::map<std::string, std::string>{
           {"", "--inference : liste vide"},
           {"127.0.0.1", "--inference : port manquant dans \"127.0.0.1\""},
           {"127.0.0.1:99999", "--inference : port invalide \"99999\""},
           {"https://127.0.0.1:1",
            "--inference : https non supporté, utiliser http://hôte:port"}}) {
    auto refused = ParseServerList(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), why);
  }
}

// The claim fills the size, the VRAM figure and the claimed figure alike, so a VRAM figure that
// still equals the claim after tying shows it was left alone. Without a claim the first two are 0
// and the third is empty.
models::ActiveModel Model(std::string name, std::string_view kind, std::int64_t pid,
                          std::optional<double> claim = {}) {
  return {.Name = std::move(name),
          .Kind = std::string(kind),
          .PID = pid,
          .SizeMB = claim.value_or(0),
          .VRAMMB = claim.value_or(0),
          .RAMMB = 0,
          .SwapMB = 0,
          .Offload = false,
          .OffloadPct = 0,
          .Slowdown = 0,
          .ClaimedVRAMMB = claim};
}

// An empty figure stands for a process the driver lists without telling its memory, which is not
// the same as 0 MB.
models::VRAMHolder Holder(std::int64_t pid, std::optional<double> mb, std::int64_t gpu = 0) {
  return {.PID = pid, .Process = "p", .GPUIndex = gpu, .MemoryMB = mb, .Source = "NVML"};
}

// "name pid vram [mismatch]; " per model.
std::string tied(std::vector<models::ActiveModel> active,
                 const std::vector<models::VRAMHolder>& holders) {
  // 100 serves Ollama with runners 101 and 102; 200 is llama.cpp with a worker 201.
  const std::map<std::int64_t, std::int64_t> parents{{101, 100}, {102, 100}, {201, 200}};
  // The models are changed in place, which is why they are taken by value here. The callback
  // answers with the parent of a process, or nothing for a root such as 100 and for an unknown
  // process such as 300.
  TieToDriver(active, holders, [&](std::int64_t pid) -> std::optional<std::int64_t> {
    const auto found = parents.find(pid);
    if (found == parents.end()) return std::nullopt;
    return found->second;
  });
  std::string text;
  for (const models::ActiveModel& m : active) {
    // The PID is printed after tying, so the text also shows a model moving from its server, 100,
    // to its runner, 101.
    text += m.Name + " " + std::to_string(m.PID) + " " +
            std::to_string(static_cast<int>(m.VRAMMB)) + (m.ClaimMismatch ? " mismatch" : "") +
            "; ";
  }
  return text;
}

// A claim of 5000 MB against 4900 MB seen is accepted, and against 400 MB or no holder at all it
// is marked as a mismatch; the driver's figure replaces the claim in each of these cases. For
// llama.cpp the tree is summed over GPUs, 3000 + 1000 = 4000, and the 500 MB of the unrelated
// process 300 stay out.
TEST(DriverFiguresTest, ModelsTakeTheirProcessTreesFigure) {
  const auto ollama = [](std::string name, double claim) {
    return Model(std::move(name), models::ModelOllama, 100, claim);
  };
  const struct {
    std::vector<models::ActiveModel> active;
    std::vector<models::VRAMHolder> holders;
    std::string want;
  } cases[] = {
      // The runner holds what the server claims.
      {{ollama("a", 5000)}, {Holder(101, 4900)}, "a 101 4900; "},
      // The runner on the CPU: the driver sees little of the claim.
      {{ollama("a", 5000)}, {Holder(101, 400)}, "a 101 400 mismatch; "},
      {{ollama("a", 5000)}, {}, "a 100 0 mismatch; "},
      // Two runners: the largest claim with the largest runner.
      {{ollama("small", 1000), ollama("big", 8000)},
       {Holder(101, 900), Holder(102, 7000)},
       "small 101 900; big 102 7000; "},
      // A figure the driver does not tell leaves the claim as it was.
      {{ollama("a", 5000)}, {Holder(101, std::nullopt)}, "a 100 5000; "},
      // llama.cpp: the server and its child together, on two GPUs.
      {{Model("q", models::ModelLlamaCpp, 200)},
       {Holder(200, 3000), Holder(201, 1000, 1), Holder(300, 500)},
       "q 200 4000; "},
      // Two models of one process: the figure cannot be split.
      {{Model("a", models::ModelLMStudio, 200), Model("b", models::ModelLMStudio, 200)},
       {Holder(200, 3000)},
       "a 200 0; b 200 0; "},
      // An unknown process is left alone.
      {{Model("q", models::ModelVLLM, 0)}, {Holder(200, 3000)}, "q 0 0; "},
  };
  for (const auto& c : cases) EXPECT_EQ(tied(c.active, c.holders), c.want);
}

}  // namespace
}  // namespace kessnar::inference
