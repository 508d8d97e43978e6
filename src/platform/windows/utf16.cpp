/*
 * Converts between UTF-8 and UTF-16 in two system calls: the first measures, the second fills a
 * string of just that size. Empty input and a failed measurement both give an empty string, so
 * callers cannot tell them apart.
 */
#include "platform/windows/utf16.hpp"

#include <windows.h>

#include <limits>

namespace kessnar::platform::windows {

namespace {

// The converters take int lengths; nothing we convert comes near 2 GiB.
int IntLength(std::size_t size) {
  // A bare cast could turn a huge size into -1, which tells the converters to look for a
  // terminating null; longer text is cut at the int limit instead.
  return size > static_cast<std::size_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(size);
}

}  // namespace

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = IntLength(text.size());
  // With an explicit length no terminator is counted: the two bytes of "é" need 1 unit.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = IntLength(text.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr, nullptr);
  return narrow;
}

}  // namespace kessnar::platform::windows
