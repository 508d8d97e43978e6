/*
 * Runs the Ollama client against a fake server reached over HTTP. A test first uses SetReply to
 * choose the server's next answer, then calls ListModels or UnloadModel and compares the result,
 * flattened to a short string, with the expected text. Some tests pass the endpoint directly,
 * others go through OLLAMA_HOST to cover how that variable is read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "inference/fake_ollama.hpp"
#include "inference/ollama.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::inference {
namespace {

using testing::ScopedEnv;

// "name pct %; " per model, or "error <message>".
std::string listed(const base::Result<std::vector<models::ActiveModel>>& list) {
  if (!list) return "error " + list.error().message();
  std::string text;
  for (const models::ActiveModel& m : *list) {
    // The percentage is written without decimals, so the table compares whole numbers only.
    text += m.Name + " " + base::Fixed(m.OffloadPct, 0) + " %; ";
  }
  return text;
}

std::string done(const base::Status& status) {
  return status ? "ok" : "error " + status.error().message();
}

// The server that OLLAMA_HOST names.
base::Result<std::vector<models::ActiveModel>> listAtOllamaHost() {
  // The endpoint is worked out again on each call, so a test can change OLLAMA_HOST between two
  // calls.
  auto ollama = OllamaEndpoint();
  if (!ollama) return base::fail(ollama.error());
  return ListModels(*ollama);
}

base::Status unloadAtOllamaHost(std::string_view name) {
  auto ollama = OllamaEndpoint();
  if (!ollama) return base::fail(ollama.error());
  return UnloadModel(*ollama, name);
}

TEST_F(FakeOllamaTest, ListModels) {
  // Failures of an exchange begin with the server's host:port, which is known only at run time, so
  // the expected texts are built from it.
  const std::string at = http::Authority(server) + " : ";
  const struct {
    std::string reply;
    std::string want;
  } cases[] = {
      {"ps_empty.json", ""},
      {"ps_one_in_vram.json", "llama3:8b 0 %; "},
      {"ps_one_37_out.json", "llama3:8b 37 %; "},
      {"ps_two.json", "llama3:8b 0 %; qwen2.5:14b 45 %; "},
      {"ps_wrong_types.json", "phi3:mini 20 %; "},
      {"chunked.http", "llama3:8b 37 %; "},
      {"ps_invalid.json", "error " + at + "réponse JSON invalide"},
      {"error_500.http",
       "error " + at + "HTTP 500 (llama runner process has terminated: exit status 2)"},
      {"cut_short.http", "error " + at + "réponse tronquée"},
      {"big", "error " + at + "réponse trop volumineuse (plus de 1 Mio)"},
      // The bound holds for the whole exchange, a trickle of bytes included.
      {"silent", "error " + at + "délai dépassé (1s)"},
      {"drip", "error " + at + "délai dépassé (1s)"},
  };
  for (const auto& c : cases) {
    SetReply(server, c.reply);
    EXPECT_EQ(listed(ListModels(server)), c.want) << c.reply;
  }
}

TEST_F(FakeOllamaTest, OllamaHostChoosesTheServer) {
  SetReply(server, "ps_one_37_out.json");
  {
    // Covers a full URL with a trailing slash. The braces end this variable's lifetime before the
    // next value is set.
    const ScopedEnv host("OLLAMA_HOST", "http://" + http::Authority(server) + "/");
    EXPECT_EQ(listed(listAtOllamaHost()), "llama3:8b 37 %; ");
    EXPECT_EQ(done(unloadAtOllamaHost("llama3:8b")), "ok");
  }
  {
    // Here the value has no scheme and uses a host name instead of an address.
    const ScopedEnv host("OLLAMA_HOST", "localhost:" + std::to_string(server.port));
    EXPECT_EQ(listed(listAtOllamaHost()), "llama3:8b 37 %; ");
  }
  const ScopedEnv host("OLLAMA_HOST", "https://" + http::Authority(server));
  EXPECT_EQ(listed(listAtOllamaHost()),
            "error OLLAMA_HOST : https non supporté, utiliser http://hôte:port");
}

TEST_F(FakeOllamaTest, Unload) {
  const std::string at = http::Authority(server) + " : ";
  const struct {
    std::string reply;
    std::string name;
    std::string want;
  } cases[] = {
      {"ps_one_37_out.json", "llama3:8b", "ok"},
      // Quotes, a backslash and an accent reach the server as the same name.
      {"ps_odd_name.json", "moi/\"modèle\"\\v1:latest", "ok"},
      {"ps_one_37_out.json", "mistral:7b",
       "error " + at + "HTTP 404 (model 'mistral:7b' not found)"},
      {"ps_one_37_out.json", "", "error nom de modèle vide"},
  };
  // The empty name is refused with a message that lacks the host:port prefix, unlike the 404,
  // which is the server's own answer about a model it does not list.
  for (const auto& c : cases) {
    SetReply(server, c.reply);
    EXPECT_EQ(done(UnloadModel(server, c.name)), c.want) << c.name;
  }
}

TEST_F(FakeOllamaTest, NothingListening) {
  // The port comes from the environment, like the fake server's address; without it the test fails
  // here, before the value is dereferenced.
  const auto port = platform::GetEnv("KESSNAR_CLOSED_PORT");
  ASSERT_TRUE(port);
  const http::Endpoint closed{"127.0.0.1", static_cast<std::uint16_t>(std::stoi(*port))};
  const std::string want = "error 127.0.0.1:" + *port + " : connexion refusée";
  EXPECT_EQ(listed(ListModels(closed)), want);
  EXPECT_EQ(done(UnloadModel(closed, "llama3:8b")), want);
}

// A plain TEST, since the fixture's SetUp fails when its server is absent. IPv6 is optional, so a
// missing address skips the test instead.
TEST(FakeOllamaV6Test, ListModelsOverIPv6) {
  const std::optional<http::Endpoint> server = FakeServerAt("KESSNAR_FAKE_OLLAMA_V6");
  if (!server) GTEST_SKIP() << "no IPv6 loopback on this machine";
  SetReply(*server, "ps_two.json");
  // The brackets keep the colons of the address apart from the one before the port.
  const ScopedEnv host("OLLAMA_HOST", "[::1]:" + std::to_string(server->port));
  EXPECT_EQ(listed(listAtOllamaHost()), "llama3:8b 0 %; qwen2.5:14b 45 %; ");
}

}  // namespace
}  // namespace kessnar::inference
