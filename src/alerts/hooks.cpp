/*
 * Hands an announced status change to the receivers the options ask for: a command, an HTTP POST
 * and a desktop notice. MakeHooks turns the settings into Hook objects; Validate uses it to check
 * them, FromSettings to give each its HookWorker. Announce puts a copy of the notice in each
 * worker's single slot and returns; the worker thread takes it out, runs Deliver without the lock
 * and stores a failure until TakeFailures collects it. Destroying Hooks stops and joins the
 * threads, so it can block while deliveries finish.
 */
#include "alerts/hooks.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "alerts/command_line.hpp"
#include "alerts/webhook_address.hpp"
#include "base/text.hpp"
#include "http/http.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/notice.hpp"
#include "platform/process.hpp"
#include "status/rules.hpp"

namespace kessnar::alerts {

namespace {

using namespace std::chrono_literals;
using models::Status;

constexpr std::chrono::milliseconds commandTimeout = 10s;
constexpr std::chrono::milliseconds webhookDeadline = 2s;
constexpr std::chrono::milliseconds webhookRetryPause = 5s;

// A way of telling someone; Deliver runs on the hook's worker and may block.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::string_view Name() const = 0;
  virtual base::Status Deliver(const Notice& notice, const std::stop_token& stop) = 0;
};

std::string Joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (const std::string& text : texts) {
    // Tests the text built so far, not the position: leading empty texts get no separator, so {"",
    // "a"} gives "a".
    if (!joined.empty()) joined += separator;
    joined += text;
  }
  return joined;
}

// Empty for the initial status, so the command still gets KESSNAR_PREVIOUS_STATUS, without a
// value.
std::string PreviousWord(const Announcement& change) {
  return change.previous ? std::string(status::Word(*change.previous)) : std::string();
}

// Waits `pause`, or less when the program stops meanwhile.
void PauseUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds pause) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing notifies `wake` and the predicate stays false, so a spurious wakeup goes back to
  // waiting; only the timeout or a stop request ends the pause.
  wake.wait_for(lock, stop, pause, [] { return false; });
}

std::string DocumentText(const base::json::Object& snapshot) {
  return base::json::Write(snapshot).value_or("{}\n");
}

// The command, run without a shell; the check's document is handed over in
// a file of its own, removed once the command is done.
class CommandHook final : public Hook {
 public:
  explicit CommandHook(std::vector<std::string> words) : words_(std::move(words)) {}
  std::string_view Name() const override { return "commande"; }

  // Only the hook's worker calls this, so delivered_ needs no lock. A document that cannot be
  // written fails the delivery before the command is started.
  base::Status Deliver(const Notice& notice, const std::stop_token& /*stop*/) override {
    // The process id keeps two running instances apart, the counter successive notices of this
    // one.
    const std::string path = platform::TempDir() + "/kessnar-alert-" +
                             std::to_string(platform::OwnPid()) + "-" +
                             std::to_string(++delivered_) + ".json";
    if (auto written = platform::WriteNewFile(path, DocumentText(notice.snapshot)); !written) {
      return written;
    }
    // front() needs at least one word, which SplitCommandLine ensures by failing on an empty
    // command.
    platform::Command command{.name = words_.front(),
                              .args = {words_.begin() + 1, words_.end()},
                              .background = true,
                              .environment = environmentFor(notice, path),
                              .timeout = commandTimeout};
    const platform::Completed done = platform::Run(command);
    std::error_code ignored;
    // Removed before the status is looked at, so a failed command leaves no file either; an error
    // here does not change the outcome of the delivery.
    std::filesystem::remove(path, ignored);
    if (!done.status) return base::fail(words_.front() + " : " + done.status.error().message());
    return {};
  }

 private:
  // Starts from the inherited environment without the variables set here, then appends these, so
  // that each name appears once with the new value.
  static std::vector<std::string> environmentFor(const Notice& notice, const std::string& path) {
    const std::vector<std::pair<std::string, std::string>> told{
        {"KESSNAR_STATUS", std::string(status::Word(notice.change.status))},
        {"KESSNAR_PREVIOUS_STATUS", PreviousWord(notice.change)},
        {"KESSNAR_REASON", base::Printable(Joined(notice.reasons, " ; "))},
        {"KESSNAR_TIME", notice.time},
        {"KESSNAR_JSON", path}};
    std::vector<std::string> environment;
    for (std::string& entry : platform::Environment()) {
      const bool replaced = std::ranges::any_of(told, [&entry](const auto& variable) {
        const std::string& name = variable.first;
        // The '=' must follow the name at once: KESSNAR_STATUS=x is replaced, KESSNAR_STATUS_OLD=x
        // is kept. The size test comes first to keep the index inside the entry.
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
      });
      if (!replaced) environment.push_back(std::move(entry));
    }
    for (const auto& [name, value] : told) {
      std::string entry = name;
      entry += '=';
      entry += value;
      environment.push_back(std::move(entry));
    }
    return environment;
  }

  std::vector<std::string> words_;
  std::uint64_t delivered_ = 0;
};

// One POST per notice, no redirect followed; a failure is tried once more.
class WebhookHook final : public Hook {
 public:
  explicit WebhookHook(WebhookAddress address) : address_(std::move(address)) {}
  std::string_view Name() const override { return "webhook"; }

  base::Status Deliver(const Notice& notice, const std::stop_token& stop) override {
    // Built once, so a second try sends the same bytes, with the time of the change and not of the
    // retry.
    const std::string body = WebhookBody(notice, platform::HostName().value_or(""));
    Posted posted = post(body);
    // A receiver that answered 3xx or 4xx would answer the same again.
    if (posted.final || stop.stop_requested()) return posted.status;
    PauseUnlessStopped(stop, webhookRetryPause);
    // A stop during the pause gives up the second try and reports the failure of the first.
    if (stop.stop_requested()) return posted.status;
    return post(body).status;
  }

 private:
  struct Posted {
    base::Status status;
    bool final = true;  // delivered, or refused for good
  };

  // Sorts the outcome for Deliver: no response or a 5xx may be tried again, everything else is
  // final. So 204 succeeds, 302 and 404 fail at once, and 503 fails with one more try.
  Posted post(const std::string& body) const {
    const auto response = http::Exchange(
        address_.endpoint, http::PostJsonRequest(address_.endpoint, address_.path, body),
        webhookDeadline);
    if (!response) {
      return {.status = base::fail(address_.text + " : " + response.error().message()),
              .final = false};
    }
    const int code = response->status;
    if (code >= 200 && code < 300) return {.status = {}, .final = true};
    const std::string cause = code >= 300 && code < 400
                                  ? "redirection non suivie (HTTP " + std::to_string(code) + ")"
                                  : "réponse HTTP " + std::to_string(code);
    return {.status = base::fail(address_.text + " : " + cause), .final = code < 500};
  }

  WebhookAddress address_;
};

platform::Urgency UrgencyOf(Status status) {
  switch (status) {
    case Status::Critical:
      return platform::Urgency::Critical;
    case Status::Warning:
      return platform::Urgency::Normal;
    case Status::OK:
      break;
  }
  // Outside the switch, so that a value that matches no case also gets a result.
  return platform::Urgency::Low;
}

class DesktopHook final : public Hook {
 public:
  std::string_view Name() const override { return "notification"; }

  base::Status Deliver(const Notice& notice, const std::stop_token& /*stop*/) override {
    const std::string title = "kessnar-cli : " + std::string(status::Word(notice.change.status));
    // Without reasons the status word stands in, so the notice is never without text.
    std::string text = notice.reasons.empty()
                           ? "Statut " + std::string(status::Word(notice.change.status))
                           : Joined(notice.reasons, "\n");
    if (notice.change.previous) text += "\n(avant : " + PreviousWord(notice.change) + ")";
    return platform::ShowDesktopNotice(title, text, UrgencyOf(notice.change.status));
  }
};

}  // namespace

// Delivers on a thread of its own, one notice at a time; only the latest of
// the notices that come meanwhile waits.
class HookWorker {
 public:
  explicit HookWorker(std::unique_ptr<Hook> hook)
      : hook_(std::move(hook)), thread_([this](const std::stop_token& stop) { run(stop); }) {}
  HookWorker(const HookWorker&) = delete;
  HookWorker& operator=(const HookWorker&) = delete;
  // Stop wakes an idle worker and cuts a webhook's retry pause short, but a command under way runs
  // on to its end or timeout. The join comes before any member the thread uses is destroyed.
  ~HookWorker() {
    thread_.request_stop();
    thread_.join();
  }

  void Post(const Notice& notice) {
    {
      const std::scoped_lock lock(mutex_);
      // Overwrites a notice not yet taken: with A being delivered, posting B then C delivers A and
      // C, and B is dropped.
      waiting_ = notice;
    }
    wake_.notify_one();
  }

  // Moves the failures out and clears the list under one lock, so each is reported once and one
  // added meanwhile waits for the next call.
  void TakeFailures(std::vector<HookFailure>& into) {
    const std::scoped_lock lock(mutex_);
    std::ranges::move(failures_, std::back_inserter(into));
    failures_.clear();
  }

 private:
  void run(const std::stop_token& stop) {
    for (;;) {
      Notice notice;
      {
        std::unique_lock lock(mutex_);
        // On a stop request this still returns true if a notice is waiting, so the last one posted
        // is delivered before the thread ends.
        if (!wake_.wait(lock, stop, [this] { return waiting_.has_value(); })) return;
        if (!waiting_) continue;
        notice = std::move(*waiting_);
        // A moved-from optional still has a value; without the reset the wait would return at once
        // with a hollow notice.
        waiting_.reset();
      }
      // Called without the lock, so that Post and TakeFailures never wait for a slow receiver.
      base::Status delivered = hook_->Deliver(notice, stop);
      if (!delivered) {
        const std::scoped_lock lock(mutex_);
        failures_.push_back({std::string(hook_->Name()), delivered.error().message()});
      }
    }
  }

  std::unique_ptr<Hook> hook_;
  // Guards waiting_ and failures_, which the caller's thread and the worker share; hook_ is used
  // by the worker alone.
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<Notice> waiting_;
  std::vector<HookFailure> failures_;
  std::jthread thread_;  // last: started once the rest is in place
};

namespace {

// The hooks the settings ask for, or the refusal line of the first option
// that cannot be used.
base::Result<std::vector<std::unique_ptr<Hook>>> MakeHooks(const Settings& settings) {
  // Building a hook starts no thread and sends nothing, which lets Validate build them just to
  // check. The order here is also the order of the workers.
  std::vector<std::unique_ptr<Hook>> hooks;
  if (!settings.onAlert.empty()) {
    auto words = SplitCommandLine(settings.onAlert);
    if (!words) return base::fail("Erreur: --on-alert : " + words.error().message());
    if (auto found = platform::LookPath(words->front()); !found) {
      return base::fail("Erreur: --on-alert : commande introuvable : " + words->front());
    }
    hooks.push_back(std::make_unique<CommandHook>(std::move(*words)));
  }
  if (!settings.webhook.empty()) {
    auto address = ParseWebhookAddress(settings.webhook);
    if (!address) return base::fail("Erreur: --webhook : " + address.error().message());
    hooks.push_back(std::make_unique<WebhookHook>(std::move(*address)));
  }
  if (settings.notify) hooks.push_back(std::make_unique<DesktopHook>());
  return hooks;
}

}  // namespace

base::Status Validate(const Settings& settings) {
  // Both bounds are allowed: 1 and maxConfirm pass, 0 is refused.
  if (settings.confirm < 1 || settings.confirm > maxConfirm) {
    return base::fail("Erreur: valeur invalide pour --confirm (" +
                      std::to_string(settings.confirm) +
                      ") : attendu un nombre de mesures entre 1 et " + std::to_string(maxConfirm));
  }
  if (settings.hysteresis < 0 || settings.hysteresis > maxHysteresis) {
    return base::fail(
        "Erreur: valeur invalide pour --hysteresis (" + std::to_string(settings.hysteresis) +
        ") : attendu un nombre de points entre 0 et " + std::to_string(maxHysteresis));
  }
  auto hooks = MakeHooks(settings);
  if (!hooks) return base::fail(hooks.error());
  return {};
}

Hooks Hooks::FromSettings(const Settings& settings) {
  Hooks made;
  auto hooks = MakeHooks(settings);
  // The refusal text is not passed on from here; Validate is the call that reports it.
  if (!hooks) return made;
  for (auto& hook : *hooks) made.workers_.push_back(std::make_unique<HookWorker>(std::move(hook)));
  return made;
}

// Defaulted here and not in the header, where HookWorker is incomplete and a unique_ptr to it
// could not be destroyed.
Hooks::Hooks() = default;
Hooks::Hooks(Hooks&&) noexcept = default;
Hooks& Hooks::operator=(Hooks&&) noexcept = default;
Hooks::~Hooks() = default;

bool Hooks::Empty() const { return workers_.empty(); }

void Hooks::Announce(const Notice& notice) {
  // Each worker copies the notice, so the caller may change or drop its own as soon as this
  // returns.
  for (const auto& worker : workers_) worker->Post(notice);
}

std::vector<HookFailure> Hooks::TakeFailures() {
  std::vector<HookFailure> failures;
  // Grouped by worker, oldest first within each; failures of different hooks are not sorted by
  // time.
  for (const auto& worker : workers_) worker->TakeFailures(failures);
  return failures;
}

std::string WebhookBody(const Notice& notice, std::string_view host) {
  using base::json::Array;
  using base::json::Object;
  using base::json::Value;
  Array reasons;
  reasons.reserve(notice.reasons.size());
  for (const std::string& reason : notice.reasons) reasons.emplace_back(reason);
  Object body;
  // Six members at most, five for the initial status.
  body.reserve(6);
  body.emplace_back("status", Value(std::string(status::Word(notice.change.status))));
  // Left out for the initial status, as every absent figure is.
  if (notice.change.previous) body.emplace_back("previous", Value(PreviousWord(notice.change)));
  body.emplace_back("time", Value(notice.time));
  body.emplace_back("host", Value(std::string(host)));
  body.emplace_back("reasons", Value(std::move(reasons)));
  body.emplace_back("snapshot", Value(notice.snapshot));
  return DocumentText(body);
}

}  // namespace kessnar::alerts
