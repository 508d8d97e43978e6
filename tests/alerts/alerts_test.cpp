/*
 * Covers the path of an alert up to its delivery: when a status change is worth telling, how a
 * command line is split into words, which webhook addresses are accepted, what JSON is posted, and
 * which settings are refused. Each part is called directly with fixed input, so no command is run
 * and no request is sent. The expected messages are compared word for word, so a change of wording
 * in the code has to be made here too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "alerts/announcer.hpp"
#include "alerts/command_line.hpp"
#include "alerts/hooks.hpp"
#include "alerts/webhook_address.hpp"

namespace kessnar::alerts {
namespace {

using models::Status;
constexpr Status OK = Status::OK, W = Status::Warning, C = Status::Critical;

// The check numbers (from 1) at which a change is announced, with its status.
std::vector<std::pair<int, Status>> announced(std::int64_t confirm,
                                              const std::vector<Status>& checks) {
  // One announcer sees all the checks in order, since its answer depends on the statuses it saw
  // before.
  Announcer announcer(confirm);
  std::vector<std::pair<int, Status>> said;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (const auto change = announcer.Observe(checks[i])) {
      said.emplace_back(static_cast<int>(i) + 1, change->status);
    }
  }
  return said;
}

TEST(Announcer, ANewStatusIsToldOnceItHeld) {
  const std::vector<Status> flapping{W, C, W, C, C, W, OK};
  EXPECT_EQ(announced(1, flapping),
            (std::vector<std::pair<int, Status>>{{1, W}, {2, C}, {3, W}, {4, C}, {6, W}, {7, OK}}));
  // The first status is told at once, even with two checks required. The critical at check 2 is
  // undone by the warning at 3; those at 4 and 5 stand together, so 5 announces. The last two
  // checks differ from each other, so neither is confirmed.
  EXPECT_EQ(announced(2, flapping), (std::vector<std::pair<int, Status>>{{1, W}, {5, C}}));
  // A different new status restarts the count.
  EXPECT_EQ(announced(3, {OK, W, W, C, C, C}),
            (std::vector<std::pair<int, Status>>{{1, OK}, {6, C}}));
}

TEST(Announcer, TheChangeNamesWhatWasAnnouncedBefore) {
  Announcer announcer(2);
  EXPECT_EQ(announcer.Observe(OK), (Announcement{OK, std::nullopt}));
  // This lone warning is never announced, so the critical that follows names OK as the status
  // before it, not the warning.
  EXPECT_FALSE(announcer.Observe(W));
  EXPECT_EQ(announcer.Observe(C), std::nullopt);
  EXPECT_EQ(announcer.Observe(C), (Announcement{C, OK}));
}

// Inside double quotes a backslash only escapes a quote or another backslash, so \n stays as two
// characters and Windows paths survive. Quoted pieces that touch form one word, as 'it''s' gives
// its, and an empty pair of quotes still counts as a word. The signs $, ; and | are plain text.
TEST(SplitCommandLine, WordsWithoutAShell) {
  const struct {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"notify.sh  --level  2", {"notify.sh", "--level", "2"}},
      {R"(run 'a b' "c d" $HOME ; |x)", {"run", "a b", "c d", "$HOME", ";", "|x"}},
      {R"(say "he said \"hi\" \\ \n" 'it''s')", {"say", R"(he said "hi" \ \n)", "its"}},
      {R"(C:\Tools\alert.exe "C:\Program Files\x")",
       {R"(C:\Tools\alert.exe)", R"(C:\Program Files\x)"}},
      {R"(empty "" '')", {"empty", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text).value(), c.want) << c.text;
  EXPECT_EQ(SplitCommandLine("run 'open").error().message(), "guillemet non fermé");
  EXPECT_EQ(SplitCommandLine(" \t").error().message(), "commande vide");
}

// Without a port, 80 is used; without a path, "/" is, and it is also put before a lone query. The
// brackets around an IPv6 address are not part of the host.
TEST(WebhookAddress, PlainHttpOnly) {
  const struct {
    std::string url;
    std::string host;
    std::uint16_t port;
    std::string path;
  } usable[] = {
      {"http://127.0.0.1:9000/hook?k=1", "127.0.0.1", 9000, "/hook?k=1"},
      {"http://alerts.lan", "alerts.lan", 80, "/"},
      {"http://[::1]:8080", "::1", 8080, "/"},
      {"http://host?x", "host", 80, "/?x"},
  };
  for (const auto& c : usable) {
    const auto address = ParseWebhookAddress(c.url);
    ASSERT_TRUE(address) << c.url << ": " << address.error().message();
    EXPECT_EQ(std::tuple(address->endpoint.host, address->endpoint.port, address->path),
              std::tuple(c.host, c.port, c.path));
  }
  // Port 0 and ports above 65535 are refused, as are user names in the address. So are spaces and
  // line breaks, which would otherwise split the HTTP request line or add a header.
  for (const char* refused :
       {"https://host/", "ftp://host/", "http://", "http://host:0/", "http://host:99999/",
        "http://user:pw@host/", "http://host/a b", "http://host/\r\nX: y", "http://[::1/"}) {
    EXPECT_FALSE(ParseWebhookAddress(refused)) << refused;
  }
  EXPECT_EQ(
      ParseWebhookAddress("https://h/").error().message(),
      "adresse inutilisable (https n'est pas pris en charge, seulement http://) : https://h/");
}

TEST(WebhookBody, TheChangeAndTheCheck) {
  Notice notice{.change = {C, W},
                .reasons = {"Statut CRITICAL : RAM 93.0 % (seuil 92)"},
                .time = "2026-12-17T10:00:00Z",
                .snapshot = {{"status", "CRITICAL"}}};
  // The body is parsed before it is compared, so the order of its keys does not matter.
  const auto body = nlohmann::json::parse(WebhookBody(notice, "atelier"));
  EXPECT_EQ(body, nlohmann::json::parse(R"json({"status": "CRITICAL", "previous": "WARNING",
      "time": "2026-12-17T10:00:00Z", "host": "atelier",
      "reasons": ["Statut CRITICAL : RAM 93.0 % (seuil 92)"],
      "snapshot": {"status": "CRITICAL"}})json"));
  // With nothing announced before, the key is absent rather than null.
  notice.change = {W, std::nullopt};
  EXPECT_FALSE(nlohmann::json::parse(WebhookBody(notice, "atelier")).contains("previous"));
}

// Starts from the defaults and changes one thing, so the refusal can only come from that setting.
// The parameter is a plain function pointer, so the lambdas passed cannot capture.
Settings with(void (*change)(Settings&)) {
  Settings settings;
  change(settings);
  return settings;
}

TEST(Validate, RefusesWhatCannotBeUsed) {
  const struct {
    Settings settings;
    std::string want;
  } cases[] = {
      {with([](Settings& s) { s.confirm = 0; }),
       "Erreur: valeur invalide pour --confirm (0) : attendu un nombre de mesures entre 1 et 1000"},
      {with([](Settings& s) { s.hysteresis = -2; }),
       "Erreur: valeur invalide pour --hysteresis (-2) : attendu un nombre de points entre 0 et "
       "50"},
      {with([](Settings& s) { s.onAlert = "x 'y"; }), "Erreur: --on-alert : guillemet non fermé"},
      {with([](Settings& s) { s.onAlert = "no-such-command-kessnar"; }),
       "Erreur: --on-alert : commande introuvable : no-such-command-kessnar"},
      {with([](Settings& s) { s.webhook = "https://h/"; }),
       "Erreur: --webhook : adresse inutilisable (https n'est pas pris en charge, seulement "
       "http://) : https://h/"},
  };
  for (const auto& c : cases) EXPECT_EQ(Validate(c.settings).error().message(), c.want);
  // The defaults pass, which means that a command and a webhook are both optional.
  EXPECT_TRUE(Validate(Settings{}));
}

}  // namespace
}  // namespace kessnar::alerts
