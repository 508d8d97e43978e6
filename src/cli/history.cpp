/*
 * Turns a recorded history into an HTML page or a JSON summary. Both time bounds are parsed first,
 * so a malformed date ends the run before a history file is read. The entries then pass one by one
 * through a single Summarizer, whose finished Summary feeds either output, together with a Source
 * giving the path, the file count and the ignored count. writePage also receives the list of files
 * read, so that it can refuse an output path that would overwrite one of them.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cli/cli.hpp"
#include "history/reader.hpp"
#include "history/time.hpp"
#include "history_report/page.hpp"
#include "history_report/summary.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace kessnar::cli {

namespace {

// Below this a history reads in a blink: no progress line.
constexpr std::uint64_t progressFrom = std::uint64_t{1} << 20;

// The returned text is the refusal, so an empty result means success; the date itself goes into
// `bound`, which stays unset when the option was not given.
std::optional<std::string> parseBound(const std::string& option, const std::string& value,
                                      std::optional<base::WallTime>& bound) {
  if (value.empty()) return std::nullopt;
  bound = history::ParseRfc3339(value);
  if (bound) return std::nullopt;
  return "Erreur: " + option +
         " attend une date RFC 3339 (ex. 2026-12-17T08:00:00Z ou "
         "2026-12-17T09:00:00+01:00), reçu " +
         value;
}

// "\rLecture de l'historique : 42 %" at each new percent, on a terminal only.
history::Progress progressLine() {
  if (!platform::StderrIsTerminal()) return {};
  return [shown = -1](std::uint64_t done, std::uint64_t total) mutable {
    // Leaving here on small totals also keeps a total of 0 away from the division below.
    if (total < progressFrom) return;
    // Rounded down: 524288 done of 1048576 gives 50, and 100 appears only once done reaches total,
    // which is when the line is ended.
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shown) return;
    shown = percent;
    (void)platform::WriteStderr("\rLecture de l'historique : " + std::to_string(percent) + " %" +
                                (percent == 100 ? "\n" : ""));
  };
}

// Compares the files themselves, not the spelling of their paths, so `./h.jsonl` matches
// `h.jsonl`, and so does a hard link to it. An error counts as "different", which lets through a
// page that does not exist yet.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code fault;
  return std::filesystem::equivalent(platform::FsPath(a), platform::FsPath(b), fault);
}

int writePage(const ReportRequest& request, const history_report::Summary& summary,
              const history_report::Source& source, const std::vector<std::string>& files) {
  const std::string output = request.output.empty() ? request.history + ".html" : request.output;
  for (const std::string& file : files) {
    if (sameFile(file, output)) {
      (void)platform::WriteStderr("Erreur: refus: le rapport écraserait l'historique (" + output +
                                  ")\n");
      return exitError;
    }
  }
  const auto written = platform::WriteFileNoFollow(
      output, history_report::Page(summary, source),
      {.link = base::Error("refus: rapport est un lien symbolique (" + output + ")"),
       .notRegular =
           base::Error("refus: rapport n'est pas un fichier ordinaire (" + output + ")")});
  if (!written) {
    (void)platform::WriteStderr("Erreur: " + written.error().message() + "\n");
    return exitError;
  }
  return reportOutput(platform::WriteStdout("Rapport écrit : " + output + " (" +
                                            std::to_string(summary.checks) + " mesures)\n"));
}

}  // namespace

int runHistoryReport(const ReportRequest& request) {
  std::optional<base::WallTime> since;
  std::optional<base::WallTime> until;
  // Both bounds are parsed before the first result is looked at; when both are malformed, only the
  // refusal of --since is printed.
  for (const auto& refused :
       {parseBound("--since", request.since, since), parseBound("--until", request.until, until)}) {
    if (refused) {
      (void)platform::WriteStderr(*refused + "\n");
      return exitUsage;
    }
  }
  const std::vector<std::string> files = history::HistoryFiles(request.history);
  if (files.empty()) {
    (void)platform::WriteStderr("Erreur: historique introuvable: " + request.history + "\n");
    return exitError;
  }
  history_report::Summarizer summarizer(history_report::summaryColumns);
  const auto read = history::ReadHistory(
      files,
      [&](const history::Entry& entry) {
        // Both ends are inclusive: an entry timed exactly at `since` or `until` is counted, and an
        // unset bound leaves its side open.
        if ((since && entry.time < *since) || (until && entry.time > *until)) return;
        summarizer.Add(entry);
      },
      progressLine());
  if (!read) {
    (void)platform::WriteStderr("Erreur: " + read.error().message() + "\n");
    return exitError;
  }
  const history_report::Summary summary = summarizer.Finish();
  const history_report::Source source{
      .path = request.history, .files = files.size(), .ignored = read->ignored};
  // The JSON summary goes to standard output; `request.output` plays no part in it.
  if (!request.json) return writePage(request, summary, source, files);
  auto document = history_report::Json(summary, source);
  if (!document) {
    (void)platform::WriteStderr("Erreur d'encodage JSON: " + document.error().message() + "\n");
    return exitError;
  }
  return reportOutput(platform::WriteStdout(*document));
}

}  // namespace kessnar::cli
