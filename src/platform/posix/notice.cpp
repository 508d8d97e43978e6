/*
 * Shows a desktop notice by running notify-send and waiting for it, so the caller is blocked
 * meanwhile; a failed run comes back as an error status.
 */
#include "platform/notice.hpp"

#include <chrono>
#include <string>

#include "platform/process.hpp"

namespace kessnar::platform {

namespace {

// notify-send speaks the session bus for us: the notification service is
// found, and started, the way the desktop expects, with no bus library here.
constexpr std::chrono::milliseconds noticeTimeout{5000};

const char* UrgencyWord(Urgency urgency) {
  switch (urgency) {
    case Urgency::Low:
      return "low";
    case Urgency::Critical:
      return "critical";
    case Urgency::Normal:
      break;
  }
  return "normal";
}

const char* IconName(Urgency urgency) {
  switch (urgency) {
    case Urgency::Low:
      return "dialog-information";
    case Urgency::Critical:
      return "dialog-error";
    case Urgency::Normal:
      break;
  }
  return "dialog-warning";
}

}  // namespace

base::Status ShowDesktopNotice(std::string_view title, std::string_view text, Urgency urgency) {
  // The "--" ends the options, so a title such as "-5 degrees" is not parsed as one. Merging
  // stderr puts the tool's own complaint into done.output for the error text below.
  const Completed done = Run({
      .name = "notify-send",
      .args = {"--app-name=kessnar-cli", std::string("--urgency=") + UrgencyWord(urgency),
               std::string("--icon=") + IconName(urgency), "--", std::string(title),
               std::string(text)},
      .mergeStderr = true,
      .timeout = noticeTimeout,
  });
  if (!done.status) {
    std::string cause = "notify-send : " + done.status.error().message();
    // Only the first line is kept; without a newline find returns npos and substr takes the whole
    // output.
    if (!done.output.empty()) cause += " : " + done.output.substr(0, done.output.find('\n'));
    return base::fail(cause);
  }
  return {};
}

}  // namespace kessnar::platform
