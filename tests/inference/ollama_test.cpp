/*
 * Checks three parsers of Ollama text: the host setting, the list of loaded models and the error
 * body. Each result, success or failure, is flattened to one string, so a table row can state a
 * value or an exact error message in the same column. The model replies come from fixture files
 * for whole answers and from inline JSON for odd shapes. The cases share no state and run in any
 * order.
 */
#include "inference/ollama.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/files.hpp"

namespace kessnar::inference {
namespace {

// A missing file fails the test by name through EXPECT and then yields empty text, so the
// remaining rows of the table still run. ASSERT would not compile here, since it needs a function
// returning void.
std::string fixture(const std::string& name) {
  auto text = platform::ReadFile(std::string(KESSNAR_FIXTURES_DIR) + "/ollama/" + name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

// A space, not a colon, separates host and port, so that an IPv6 host such as ::1 stays readable
// in the expected text.
std::string endpointText(const base::Result<http::Endpoint>& endpoint) {
  if (!endpoint) return "error " + endpoint.error().message();
  return endpoint->host + " " + std::to_string(endpoint->port);
}

TEST(ParseOllamaHostTest, Cases) {
  const struct {
    std::string value;
    std::string want;
  } cases[] = {
      {"", "127.0.0.1 11434"},
      {"  ", "127.0.0.1 11434"},
      {"192.168.1.20", "192.168.1.20 11434"},
      {"gpu-box:8080", "gpu-box 8080"},
      {"http://127.0.0.1:11434/", "127.0.0.1 11434"},
      {"HTTP://gpu-box//", "gpu-box 80"},
      {"[::1]", "::1 11434"},
      {"http://[fe80::1]:9999", "fe80::1 9999"},
      {"::1", "::1 11434"},
      {"0.0.0.0", "127.0.0.1 11434"},
      {"[::]:7", "::1 7"},
      {":11500", "127.0.0.1 11500"},
      {"https://gpu-box:443", "error OLLAMA_HOST : https non supporté, utiliser http://hôte:port"},
      {"ftp://gpu-box", "error OLLAMA_HOST : schéma non supporté \"ftp\""},
      {"gpu-box:0", "error OLLAMA_HOST : port invalide \"0\""},
      {"gpu-box:65536", "error OLLAMA_HOST : port invalide \"65536\""},
      {"gpu-box:+80", "error OLLAMA_HOST : port invalide \"+80\""},
      {"gpu-box:", "error OLLAMA_HOST : port invalide \"\""},
      {"[::1", "error OLLAMA_HOST : adresse invalide \"[::1\""},
      {"[::1]80", "error OLLAMA_HOST : adresse invalide \"[::1]80\""},
      {"http://gpu-box/ollama",
       "error OLLAMA_HOST : chemin non supporté dans \"http://gpu-box/ollama\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpointText(ParseOllamaHost(c.value)), c.want) << base::Quote(c.value);
  }
}

// "name size/vram/ram MB, offload pct" per model, sizes to a tenth of a MB.
std::string modelsText(const base::Result<std::vector<models::ActiveModel>>& list) {
  if (!list) return "error " + list.error().message();
  std::string text;
  for (const models::ActiveModel& m : *list) {
    text += m.Name + " " + m.Kind + " " + base::Fixed(m.SizeMB, 1) + "/" +
            base::Fixed(m.VRAMMB, 1) + "/" + base::Fixed(m.RAMMB, 1) +
            (m.Offload ? " offload " : " ") + base::Fixed(m.OffloadPct, 2) + "; ";
  }
  return text;
}

// The share out of VRAM follows from the two sizes: 5222.4 MB with 37 % out leaves 1932.3 MB in
// RAM and 3290.1 MB in VRAM. An entry with a field of the wrong type is dropped without losing the
// valid ones beside it.
TEST(ParseOllamaModelsTest, Fixtures) {
  const struct {
    std::string file;
    std::string want;
  } cases[] = {
      {"ps_empty.json", ""},
      {"ps_one_in_vram.json", "llama3:8b ollama 5222.4/5222.4/0.0 0.00; "},
      {"ps_one_37_out.json", "llama3:8b ollama 5222.4/3290.1/1932.3 offload 37.00; "},
      {"ps_two.json",
       "llama3:8b ollama 5222.4/5222.4/0.0 0.00; "
       "qwen2.5:14b ollama 9216.0/5068.8/4147.2 offload 45.00; "},
      {"ps_odd_name.json", "moi/\"modèle\"\\v1:latest ollama 1024.0/1024.0/0.0 0.00; "},
      // Only the last entry has every field right.
      {"ps_wrong_types.json", "phi3:mini ollama 2560.0/2048.0/512.0 offload 20.00; "},
      {"ps_invalid.json", "error réponse JSON invalide"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modelsText(ParseOllamaModels(fixture(c.file))), c.want) << c.file;
  }
}

// A VRAM figure above the size is capped at the size, so 1 MB with 2 MB in VRAM reads as
// 1.0/1.0/0.0. Of 2 MB, 0.5e6 bytes are 0.48 MB, which leaves 1.52 MB or 76.16 % outside. The
// largest unsigned 64-bit size is still read, while 1e400 and a byte that is not UTF-8 make the
// whole reply invalid. A null list counts as empty, a missing one as an error.
TEST(ParseOllamaModelsTest, Shapes) {
  const struct {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"models":null})", ""},
      {R"({"models":[]} trailing)", "error réponse JSON invalide"},
      {R"([])", "error réponse JSON invalide"},
      {R"({})", "error réponse sans liste \"models\""},
      {R"({"models":{}})", "error réponse sans liste \"models\""},
      {R"({"models":[{"name":"a","size":0,"size_vram":0}]})", "a ollama 0.0/0.0/0.0 0.00; "},
      {R"({"models":[{"name":"a","size":1048576,"size_vram":2097152}]})",
       "a ollama 1.0/1.0/0.0 0.00; "},
      {R"({"models":[{"name":"a","size":2097152.0,"size_vram":0.5e6}]})",
       "a ollama 2.0/0.5/1.5 offload 76.16; "},
      {R"({"models":[{"name":"a","size":18446744073709551615,"size_vram":0}]})",
       "a ollama 17592186044416.0/0.0/17592186044416.0 offload 100.00; "},
      {R"({"models":[{"name":"a","size":1e400,"size_vram":0}]})", "error réponse JSON invalide"},
      {"{\"models\":[{\"name\":\"\xff\",\"size\":1,\"size_vram\":1}]}",
       "error réponse JSON invalide"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modelsText(ParseOllamaModels(c.json)), c.want) << c.json;
  }
}

// A number under "error" or a body that is not JSON gives empty text instead of a failure.
TEST(OllamaErrorTextTest, OnlyAnErrorString) {
  EXPECT_EQ(OllamaErrorText(R"({"error":"model 'x' not found"})"), "model 'x' not found");
  EXPECT_EQ(OllamaErrorText(R"({"error":404})"), "");
  EXPECT_EQ(OllamaErrorText("404 page not found"), "");
}

}  // namespace
}  // namespace kessnar::inference
