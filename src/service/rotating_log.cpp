#include "service/rotating_log.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "daemon/daemon.hpp"
#include "platform/paths.hpp"

namespace kessnar::service {

base::Status RotatingLog::open() {
  auto file = daemon::openLogFile(path_);
  if (!file) return base::fail(file.error());
  std::error_code fault;
  const std::uintmax_t size = std::filesystem::file_size(platform::FsPath(path_), fault);
  size_ = fault ? 0 : size;
  file_ = std::move(*file);
  return {};
}

// When the older file cannot be replaced (someone put a link there), the
// log grows past its limit rather than losing lines.
base::Status RotatingLog::rotate() {
  file_.reset();
  const std::string older = path_ + ".1";
  (void)platform::RenameOver(
      path_, older,
      {.link = base::Error("refus: log file est un lien symbolique (" + older + ")"),
       .notRegular =
           base::Error("refus: log file n'est pas un fichier ordinaire (" + older + ")")});
  return open();
}

base::Status RotatingLog::Write(std::string_view text, std::size_t& written) {
  written = 0;
  if (!file_) {
    if (auto opened = open(); !opened) return opened;
  }
  // A single line longer than the limit still goes in, alone in its file.
  if (size_ > 0 && size_ + text.size() > limit_) {
    if (auto rotated = rotate(); !rotated) return rotated;
  }
  if (!file_) return base::fail("log non ouvert: " + path_);
  auto done = file_->Write(text, written);
  size_ += written;
  return done;
}

}  // namespace kessnar::service
