/*
 * Appends checks to a size-limited file of JSON lines. The hook made by HistoryWriter calls
 * Recorder::Record for each check: the line is built, the file is rotated if that line would not
 * fit, then the file is opened and the line appended, so the recorder keeps no handle between
 * records. CheckWritable tries the same opening ahead of time.
 */
#include "history/recorder.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "base/json.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "report/json.hpp"

namespace kessnar::history {

namespace {

constexpr std::uintmax_t bytesPerMB = 1024 * 1024;

base::Result<platform::File> openHistory(const std::string& path) {
  return platform::OpenAppendNoFollow(
      path, {.link = base::Error("refus: historique est un lien symbolique (" + path + ")"),
             .notRegular =
                 base::Error("refus: historique n'est pas un fichier ordinaire (" + path + ")")});
}

}  // namespace

// The newline belongs to the record itself: the reader cuts there and counts an unended last line
// as torn.
base::Result<std::string> Line(const models::SystemStats& stats) {
  auto line = base::json::WriteCompact(report::ToJson(stats));
  if (!line) return line;
  line->push_back('\n');
  return line;
}

base::Status CheckWritable(const std::string& path) {
  std::error_code fault;
  // The look comes before the open, which may create the file. symlink_status does not follow
  // links, so a dangling one counts as present.
  const auto entry = platform::FsPath(path);
  // Only a file known to be absent before is removed: a look that failed keeps it.
  const bool absent =
      std::filesystem::symlink_status(entry, fault).type() == std::filesystem::file_type::not_found;
  if (auto file = openHistory(path); !file) return base::fail(file.error());
  // Made only to be tried: a start refused afterwards (its log, say) leaves
  // nothing behind, and the first check makes it again.
  if (absent) std::filesystem::remove(entry, fault);
  return {};
}

std::string PathBesideLog(const std::string& logFile) {
  std::filesystem::path path = platform::FsPath(logFile);
  path.replace_filename("kessnar.history.jsonl");
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::string RotatedName(const std::string& path, std::int64_t n) {
  return path + "." + std::to_string(n);
}

base::Status Recorder::Record(const models::SystemStats& stats) {
  auto line = Line(stats);
  if (!line) return base::fail(line.error());
  std::error_code fault;
  const std::uintmax_t size = std::filesystem::file_size(platform::FsPath(settings_.path), fault);
  const auto limit = static_cast<std::uintmax_t>(settings_.maxMB) * bytesPerMB;
  // With no file yet, `fault` is set and nothing is rotated. An empty file is not rotated either:
  // a line above the limit is still written to it. With maxMB 64 the limit is 67,108,864 bytes,
  // and a line that ends exactly there still fits.
  if (!fault && size > 0 && size + line->size() > limit) {
    if (auto rotated = rotate(); !rotated) return rotated;
  }
  auto file = openHistory(settings_.path);
  if (!file) return base::fail(file.error());
  return file->Write(*line);
}

// path.N goes, each path.k becomes path.k+1, the file becomes path.1. Renames
// move entries, links included, without writing through them.
base::Status Recorder::rotate() const {
  std::error_code fault;
  std::filesystem::remove(platform::FsPath(RotatedName(settings_.path, settings_.files)), fault);
  // Highest first, so a name is free before the next rename takes it: with 4 files, .4 is removed,
  // then .3 becomes .4, .2 becomes .3 and .1 becomes .2.
  for (std::int64_t n = settings_.files - 1; n >= 1; --n) {
    const std::filesystem::path from = platform::FsPath(RotatedName(settings_.path, n));
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, fault))) continue;
    std::filesystem::rename(from, platform::FsPath(RotatedName(settings_.path, n + 1)), fault);
  }
  // This rename resets `fault`, so the test below is about the history file alone.
  std::filesystem::rename(platform::FsPath(settings_.path),
                          platform::FsPath(RotatedName(settings_.path, 1)), fault);
  if (fault) {
    return base::fail("rotation de l'historique impossible (" + settings_.path +
                      "): " + fault.message());
  }
  return {};
}

std::function<void(const models::SystemStats&)> HistoryWriter(const Settings& settings) {
  // Shared pointers because std::function copies its target: the copies of the hook then use one
  // recorder and one last error.
  auto recorder = std::make_shared<Recorder>(settings);
  auto lastError = std::make_shared<std::string>();
  return [recorder, lastError](const models::SystemStats& stats) {
    auto recorded = recorder->Record(stats);
    if (recorded) {
      lastError->clear();
      return;
    }
    // The same message is not repeated; a different one, or the same after a success, is.
    if (recorded.error().message() == *lastError) return;
    *lastError = recorded.error().message();
    (void)platform::WriteStderr("Erreur historique: " + *lastError + "\n");
  };
}

}  // namespace kessnar::history
