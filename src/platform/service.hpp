#pragma once

// What the background service needs of the OS around its log: the hangup by
// which log rotation asks for the log to be reopened, and its standard
// streams pointed at the log.
// posix/ and windows/ implement it; everything above src/platform is portable.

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

}  // namespace kessnar::platform
