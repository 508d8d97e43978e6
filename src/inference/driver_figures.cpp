/*
 * Replaces the VRAM that servers claim for their models with what the driver sees their processes
 * hold. Models are grouped by the PID they carry, which is the listening server's, and the holders
 * are reduced to one figure per process of that server's tree. A lone model takes the tree's
 * total, while Ollama's models are paired with its runners one by one. The models are changed in
 * place through pointers into the caller's vector, so it must not grow or be reordered meanwhile.
 */
#include "inference/driver_figures.hpp"

#include <algorithm>
#include <functional>
#include <map>

namespace kessnar::inference {

namespace {

struct Held {
  std::int64_t pid = 0;
  double mb = 0;
};

// The memory each process of the server's tree holds (the server and its
// children), by PID; nothing when one of them holds an untold amount.
std::optional<std::vector<Held>> ServerTree(std::int64_t server,
                                            const std::vector<models::VRAMHolder>& holders,
                                            const std::function<bool(std::int64_t)>& isChild) {
  // Entries of one PID add up, say 300 and 200 MB to 500, and the map hands the tree over in PID
  // order.
  std::map<std::int64_t, double> held;
  for (const models::VRAMHolder& holder : holders) {
    if (!holder.Visible || (holder.PID != server && !isChild(holder.PID))) continue;
    if (!holder.MemoryMB) return std::nullopt;
    held[holder.PID] += *holder.MemoryMB;
  }
  std::vector<Held> tree;
  tree.reserve(held.size());
  for (const auto& [pid, mb] : held) tree.push_back({pid, mb});
  return tree;
}

void Apply(models::ActiveModel& model, double driverMB) {
  model.VRAMMB = driverMB;
  const std::optional<double> claim = model.ClaimedVRAMMB;
  // A 10000 MB model claimed at 9500 passes the 0.9 share (9000); a driver figure of 4000 is below
  // half the claim (4750), so they mismatch. Without a claim or a known size the flag is cleared.
  model.ClaimMismatch = claim && model.SizeMB > 0 && *claim >= model.SizeMB * allInVRAMShare &&
                        driverMB < *claim * claimMismatchShare;
}

double Total(const std::vector<Held>& tree) {
  double total = 0;
  for (const Held& entry : tree) total += entry.mb;
  return total;
}

void TieOllama(std::vector<models::ActiveModel*>& group, std::int64_t server,
               std::vector<Held> tree) {
  // The server's own entry goes first, or it could be paired with a model as if it were a runner.
  std::erase_if(tree, [server](const Held& entry) { return entry.pid == server; });
  if (tree.empty()) {
    // No runner holds memory: the claim stands against nothing.
    if (group.size() == 1) Apply(*group.front(), 0);
    // Several models keep their claimed figures and the server's PID.
    return;
  }
  // Largest holder to largest claim; ties keep the order of PIDs and of the
  // server's list (the group points into one vector, in its order).
  std::ranges::sort(tree, [](const Held& a, const Held& b) {
    return a.mb != b.mb ? a.mb > b.mb : a.pid < b.pid;
  });
  std::ranges::sort(group, [](const models::ActiveModel* a, const models::ActiveModel* b) {
    const double claimA = a->ClaimedVRAMMB.value_or(0);
    const double claimB = b->ClaimedVRAMMB.value_or(0);
    return claimA != claimB ? claimA > claimB : std::less<>{}(a, b);
  });
  // Claims of 8000 and 3000 MB meet runners of 7900 and 2800 in that order. Models beyond the
  // number of runners keep their claim and the server's PID.
  for (std::size_t i = 0; i < group.size() && i < tree.size(); ++i) {
    group[i]->PID = tree[i].pid;
    Apply(*group[i], tree[i].mb);
  }
}

}  // namespace

void TieToDriver(std::vector<models::ActiveModel>& active,
                 const std::vector<models::VRAMHolder>& holders,
                 const std::function<std::optional<std::int64_t>(std::int64_t)>& parentPid) {
  // Each PID's parent is looked up at most once per call, an unknown one being remembered too,
  // since the same holders are checked again for every server.
  std::map<std::int64_t, std::optional<std::int64_t>> parents;
  const auto parentOf = [&](std::int64_t pid) {
    auto found = parents.find(pid);
    if (found == parents.end()) found = parents.emplace(pid, parentPid(pid)).first;
    return found->second;
  };
  std::map<std::int64_t, std::vector<models::ActiveModel*>> byServer;
  for (models::ActiveModel& model : active) {
    // A model without a process (PID 0) has no tree to compare with and stays untouched.
    if (model.PID > 0) byServer[model.PID].push_back(&model);
  }
  for (auto& [server, group] : byServer) {
    const auto tree = ServerTree(server, holders, [&, pid = server](std::int64_t holder) {
      return parentOf(holder) == pid;
    });
    if (!tree) continue;
    if (group.front()->Kind == models::ModelOllama) {
      TieOllama(group, server, *tree);
    } else if (group.size() == 1) {
      // With several models in such a server the total could not be split among them, so they are
      // left as they were.
      Apply(*group.front(), Total(*tree));
    }
  }
}

}  // namespace kessnar::inference
