/*
 * Turns recorded JSON lines back into Entry values and hands them to a callback, one check at a
 * time. HistoryFiles lists the files, oldest first; ReadHistory reads them in chunks, LineSplitter
 * rebuilds the lines across chunk ends, and ParseLine makes an Entry of each. Missing or mistyped
 * fields become zero, empty or absent, so one odd field does not cost the whole check; an unusable
 * timestamp or a line that is not a JSON object does.
 */
#include "history/reader.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "history/recorder.hpp"
#include "history/time.hpp"
#include "platform/paths.hpp"

namespace kessnar::history {

namespace {

using nlohmann::json;

// Past this many rotated files the search stops: more were never kept.
constexpr std::int64_t maxRotated = 10000;
constexpr std::size_t chunkBytes = 1 << 16;

// True for whatever exists at the path, a directory or a FIFO included; ReadHistory refuses those
// later. A failed look counts as absent.
bool isFile(const std::string& path) {
  std::error_code fault;
  return std::filesystem::exists(platform::FsPath(path), fault);
}

// A missing key and a value of another type both read as 0, which callers cannot tell from a
// recorded 0.
double number(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return 0;
  return found->get<double>();
}

std::int64_t integer(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return 0;
  return static_cast<std::int64_t>(found->get<double>());
}

std::string text(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// The members of an array of objects; nothing for anything else.
std::vector<const json*> objects(const json& document, const char* key) {
  // The pointers point into `document`, which must outlive them.
  std::vector<const json*> found;
  const auto array = document.find(key);
  if (array == document.end() || !array->is_array()) return found;
  for (const json& element : *array) {
    if (element.is_object()) found.push_back(&element);
  }
  return found;
}

// A total of 0, given or by default, means the figure was not measured, so the Entry gets none
// rather than an empty one.
std::optional<Figure> figure(const json& document, const char* key) {
  const auto found = document.find(key);
  if (found == document.end() || !found->is_object()) return std::nullopt;
  Figure f{.usedMB = number(*found, "used_mb"),
           .totalMB = number(*found, "total_mb"),
           .percentage = number(*found, "percentage")};
  if (!(f.totalMB > 0)) return std::nullopt;
  return f;
}

models::Status status(const std::string& word) {
  if (word == "CRITICAL") return models::Status::Critical;
  if (word == "WARNING") return models::Status::Warning;
  return models::Status::OK;
}

void readDevices(const json& document, Entry& entry) {
  for (const json* gpu : objects(document, "gpus")) {
    Figure f{.usedMB = number(*gpu, "used_mb"),
             .totalMB = number(*gpu, "total_mb"),
             .percentage = number(*gpu, "percentage")};
    // Same rule as `figure`: a GPU without a total is left out, while a sensor below is kept even
    // at 0 degrees.
    if (!(f.totalMB > 0)) continue;
    entry.gpus.push_back(
        {.index = integer(*gpu, "index"), .name = text(*gpu, "name"), .figure = f});
  }
  for (const json* sensor : objects(document, "temps")) {
    entry.temps.push_back({.name = text(*sensor, "name"),
                           .label = text(*sensor, "label"),
                           .tempC = number(*sensor, "temp_c")});
  }
}

// The first two lists share the Holder type: a VRAM holder gets the fixed kind "vram" and a GPU
// index, 0 when the line has none; a suggestion keeps its own kind and has no index.
void readHolders(const json& document, Entry& entry) {
  for (const json* holder : objects(document, "vram_holders")) {
    entry.holders.push_back({.pid = integer(*holder, "pid"),
                             .process = text(*holder, "process"),
                             .gpuIndex = integer(*holder, "gpu_index"),
                             .memoryMB = number(*holder, "memory_mb"),
                             .kind = "vram"});
  }
  for (const json* suggestion : objects(document, "suggestions")) {
    entry.suggestions.push_back({.pid = integer(*suggestion, "pid"),
                                 .process = text(*suggestion, "process"),
                                 .gpuIndex = std::nullopt,
                                 .memoryMB = number(*suggestion, "memory_mb"),
                                 .kind = text(*suggestion, "kind")});
  }
  for (const json* model : objects(document, "active_models")) {
    entry.models.push_back({.name = text(*model, "name"),
                            .vramMB = number(*model, "vram_mb"),
                            .sizeMB = number(*model, "size_mb"),
                            .offloadPct = number(*model, "offload_pct")});
  }
}

// Feeds whole lines to `line`; a line past maxLineBytes is skipped to its end.
class LineSplitter {
 public:
  // Keeps a reference, so the caller's function object must outlive the splitter.
  explicit LineSplitter(const std::function<void(std::string_view)>& line) : line_(line) {}

  // Cuts a chunk at its newlines; the piece after the last one waits in `pending_` for the next
  // call. After "ab\ncd", "ab" has gone out and "cd" is pending.
  void Feed(std::string_view chunk) {
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::string_view part = chunk.substr(0, end);
      if (!skipping_) {
        // The size is tested before the append, so `pending_` stays within maxLineBytes. With 64
        // KiB chunks, a line that starts a chunk fills the 4 MiB with 64 of them, and the 65th
        // makes it skipped.
        if (pending_.size() + part.size() > maxLineBytes) {
          skipping_ = true;
          pending_.clear();
          pending_.shrink_to_fit();
        } else {
          pending_.append(part);
        }
      }
      if (end == std::string_view::npos) return;
      if (skipping_) {
        ++skipped_;
      } else {
        line_(pending_);
      }
      pending_.clear();
      skipping_ = false;
      chunk.remove_prefix(end + 1);
    }
  }

  // The unended last line (torn by a crash) counts as ignored.
  std::uint64_t Finish() {
    const bool torn = skipping_ || !pending_.empty();
    pending_.clear();
    skipping_ = false;
    const std::uint64_t ignored = skipped_ + (torn ? 1 : 0);
    skipped_ = 0;
    return ignored;
  }

 private:
  const std::function<void(std::string_view)>& line_;
  std::string pending_;
  bool skipping_ = false;
  std::uint64_t skipped_ = 0;
};

}  // namespace

std::vector<std::string> HistoryFiles(const std::string& path) {
  std::vector<std::string> files;
  // Counts up from path.1 to the first missing number, then lists downwards: with .1, .2 and .4
  // present, the result is .2, .1 and path.
  std::int64_t highest = 0;
  while (highest < maxRotated && isFile(RotatedName(path, highest + 1))) ++highest;
  for (std::int64_t n = highest; n >= 1; --n) files.push_back(RotatedName(path, n));
  if (isFile(path)) files.push_back(path);
  return files;
}

std::optional<Entry> ParseLine(std::string_view line) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object, so the next
  // test refuses it too.
  const json document = json::parse(line, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto time = ParseRfc3339(text(document, "timestamp"));
  if (!time) return std::nullopt;
  Entry entry{.time = *time, .status = status(text(document, "status"))};
  entry.memory = figure(document, "memory");
  entry.cpu = figure(document, "cpu");
  entry.swap = figure(document, "swap");
  readDevices(document, entry);
  readHolders(document, entry);
  return entry;
}

base::Result<ReadCounts> ReadHistory(const std::vector<std::string>& files,
                                     const std::function<void(const Entry&)>& each,
                                     const Progress& progress) {
  ReadCounts counts;
  for (const std::string& file : files) {
    // The files are checked and measured before any is read, so one that is not regular fails the
    // call before `each` runs, and progress has its total from the start.
    std::error_code fault;
    // A FIFO or a device would block or never end.
    if (!std::filesystem::is_regular_file(platform::FsPath(file), fault)) {
      return base::fail("historique illisible (" + file + "): pas un fichier ordinaire");
    }
    counts.bytes += std::filesystem::file_size(platform::FsPath(file), fault);
  }
  // A std::function rather than `auto`: the splitter keeps a reference, and converting a bare
  // lambda would leave it bound to a temporary.
  const std::function<void(std::string_view)> onLine = [&](std::string_view line) {
    if (auto entry = ParseLine(line)) {
      ++counts.lines;
      each(*entry);
    } else {
      ++counts.ignored;
    }
  };
  LineSplitter splitter(onLine);
  std::string chunk(chunkBytes, '\0');
  std::uint64_t done = 0;
  for (const std::string& file : files) {
    std::ifstream in(platform::FsPath(file), std::ios::binary);
    if (!in) return base::fail("historique illisible (" + file + ")");
    while (in) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      splitter.Feed(std::string_view(chunk.data(), got));
      done += got;
      if (progress) progress(done, counts.bytes);
    }
    if (in.bad()) return base::fail("historique illisible (" + file + ")");
    // Once per file, so the torn end of one is not glued to the first line of the next.
    counts.ignored += splitter.Finish();
  }
  return counts;
}

}  // namespace kessnar::history
