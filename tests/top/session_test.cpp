/*
 * Drives an interactive session with key presses and checks what the bottom screen line says and
 * which actions were carried out. The fixture hands the session callbacks that record into a list
 * instead of touching real processes, then loads one model and three processes. Each press goes to
 * the session, and a frame drawn afterwards gives the line to compare.
 */
#include "top/session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kessnar::top {
namespace {

using platform::Key;
using platform::KeyCode;

Key ch(char32_t c) { return {.code = KeyCode::Char, .ch = c}; }

// A session over three processes, the actions recorded; PID 1 is refused.
struct Fixture {
  // The callbacks below hold this fixture's address to reach the list, so a fixture must stay
  // where it was built.
  std::vector<std::string> done;
  Session session{Actions{
      .refusal = [](std::int64_t pid) -> std::optional<std::string> {
        if (pid == 1) return "PID 1 (init) est protégé";
        return std::nullopt;
      },
      .terminate =
          [this](std::int64_t pid) {
            done.push_back("terminate " + std::to_string(pid));
            return base::Status{};
          },
      .unload = [this](const std::string& model) -> base::Status {
        // Recorded before failing, so a test can tell an unload that failed from one that was not
        // attempted.
        done.push_back("unload " + model);
        return base::fail("le serveur ne répond pas");
      },
  }};

  Fixture() {
    models::SystemStats stats;
    stats.Models = {{.Name = "llama3:8b",
                     .Kind = "ollama",
                     .PID = 0,
                     .SizeMB = 0,
                     .VRAMMB = 0,
                     .RAMMB = 0,
                     .SwapMB = 0,
                     .Offload = false,
                     .OffloadPct = 0,
                     .Slowdown = 0}};
    session.Update(stats,
                   {{.PID = 300, .Name = "big", .VRAMMB = -1, .RAMMB = 900, .SwapMB = 0},
                    {.PID = 1, .Name = "init", .VRAMMB = -1, .RAMMB = 500, .SwapMB = 0},
                    {.PID = 20, .Name = "small", .VRAMMB = -1, .RAMMB = 100, .SwapMB = 0}},
                   "00:00:00");
  }

  // The bottom line after pressing `keys`.
  std::string press(const std::vector<Key>& keys) {
    // Press returns true while the session goes on, so a key that quits would fail here.
    for (const Key& key : keys) EXPECT_TRUE(session.Press(key));
    const std::string frame = session.Frame({.color = false, .utf8 = false}, {80, 24});
    // The placement sequence for row 24 is 7 bytes long; the last one in the frame is taken.
    std::string bottom = frame.substr(frame.rfind("\x1b[24;1H") + 7);
    if (bottom.ends_with("\x1b[K")) bottom.resize(bottom.size() - 3);
    return bottom;
  }
};

TEST(TopSessionTest, NothingIsDoneWithoutConfirmation) {
  struct Case {
    std::vector<Key> keys;
    std::string bottom;
    std::vector<std::string> done;
  };
  const Key down{.code = KeyCode::Down, .ch = 0};
  // After t, anything but o or O declines, even Enter and q, which would otherwise quit. A refused
  // PID gets no question, so the o that follows confirms nothing and the key line returns.
  const std::vector<Case> cases{
      {{ch('t')}, "Terminer le PID 300 (big) et ses descendants ? [o/N]", {}},
      {{ch('t'), ch('N')}, "Rien n'a été fait.", {}},
      {{ch('t'), ch('\r')}, "Rien n'a été fait.", {}},
      {{ch('t'), ch('q')}, "Rien n'a été fait.", {}},
      {{ch('t'), ch('o')}, "PID 300 (big) terminé.", {"terminate 300"}},
      {{down, down, ch('t'), ch('O')}, "PID 20 (small) terminé.", {"terminate 20"}},
      {{ch('j'), ch('t')}, "Refus: PID 1 (init) est protégé", {}},
      {{ch('j'), ch('t'), ch('o')},
       "q quitter  ? aide  s tri  e diagnostic  t terminer  u décharger",
       {}},
      {{ch('u'), ch('o')}, "Échec: le serveur ne répond pas", {"unload llama3:8b"}},
      {{ch('u'), ch('n')}, "Rien n'a été fait.", {}},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Compares the start of the line alone, as more text may follow the expected part.
    EXPECT_EQ(f.press(c.keys).substr(0, c.bottom.size()), c.bottom);
    EXPECT_EQ(f.done, c.done);
  }
}

TEST(TopSessionTest, TheSelectionFollowsItsProcessAcrossSorts) {
  Fixture f;
  // RAM order 300, 1, 20 (the VRAM sort falls back on it: no VRAM); by PID: 1, 20, 300.
  f.press({ch('j'), ch('j'), ch('s'), ch('s')});
  // PID 20 was third and is now second; a selection kept by position would have named PID 300.
  EXPECT_EQ(f.press({ch('t')}).substr(0, 18), "Terminer le PID 20");
  // The n closes the open question. One k reaches PID 1 at the top and the other two must stay
  // there; wrapping round would end on PID 20 again.
  f.press({ch('n'), ch('k'), ch('k'), ch('k')});
  EXPECT_EQ(f.press({ch('t')}), "Refus: PID 1 (init) est protégé");
}

TEST(TopSessionTest, QuitKeys) {
  // No question is open here, so q quits instead of declining.
  for (const Key key : {ch('q'), Key{.code = KeyCode::Interrupt, .ch = 0}}) {
    Fixture f;
    EXPECT_FALSE(f.session.Press(key));
  }
}

}  // namespace
}  // namespace kessnar::top
