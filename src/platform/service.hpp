#pragma once

// What the background service needs of the OS around its log: the hangup by
// which log rotation asks for the log to be reopened, its standard output
// recognised as the log and pointed at it again, and writes to it that say
// how much went in.
// posix/ and windows/ implement it; everything above src/platform is portable.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/files.hpp"

namespace kessnar::platform {

// From now on SIGHUP no longer ends the process but is noted, as logrotate
// and service managers expect of a daemon. Nothing on Windows.
void WatchHangup();
// Whether a hangup came since the last call; never on Windows.
bool TakeHangup();

// Makes standard output and error write to `file` (their previous file is
// let go); `file` stays the caller's.
Status RedirectStandardStreams(const File& file);

// Whether standard output is the file at `path` (the entry itself, a final
// link not followed): the same device and inode, on Windows the same volume
// and file index.
bool StandardOutputIsFile(const std::string& path);

// Writes `text` to standard output in one write; `written` tells how much
// went in, also when it fails (a full disk can take part of it).
Status WriteStandardOutput(std::string_view text, std::size_t& written);

}  // namespace kessnar::platform
