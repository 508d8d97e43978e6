/*
 * Turns Win32 error codes into readable texts and writes whole buffers to a handle. LastError
 * reads the calling thread's last error and has SystemMessage word it, so it must run before
 * another API call can replace that error.
 */
#include "platform/windows/win32.hpp"

#include <charconv>
#include <iterator>

#include "platform/windows/utf16.hpp"

namespace kessnar::platform::windows {

namespace {

bool FormatSystemMessage(DWORD code, DWORD language, std::wstring& text) {
  wchar_t buffer[512];
  // Some messages hold placeholders such as %1; no arguments are passed, so they must be left as
  // they are.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = ::FormatMessageW(flags, nullptr, code, language, buffer,
                                  static_cast<DWORD>(std::size(buffer)), nullptr);
  if (length == 0) return false;
  while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r' ||
                        buffer[length - 1] == L' ')) {
    --length;
  }
  text.assign(buffer, length);
  return true;
}

}  // namespace

std::string SystemMessage(DWORD code) {
  std::wstring text;
  // English first, then whatever language the system finds by its own order, then the bare number.
  if (FormatSystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text) ||
      FormatSystemMessage(code, 0, text)) {
    return Narrow(text);
  }
  return "winapi error #" + std::to_string(code);
}

base::Error LastError(std::string_view what) {
  const std::string message = SystemMessage(::GetLastError());
  if (what.empty()) return base::Error(message);
  return base::Error(std::string(what) + ": " + message);
}

std::string HexCode(std::uint32_t code) {
  char digits[8];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), code, 16).ptr;
  // to_chars writes no leading zeros, so they are added: 5 becomes "0x00000005". Eight digits hold
  // any 32-bit value.
  std::string text = "0x" + std::string(8 - (end - digits), '0') + std::string(digits, end);
  for (char& c : text) c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

bool WriteAll(HANDLE handle, std::string_view text, std::size_t* written) {
  std::size_t done = 0;
  // Without a caller's counter the local one stands in, so the loop need not test for null.
  if (written == nullptr) written = &done;
  *written = 0;
  while (!text.empty()) {
    DWORD got = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) {
      return false;
    }
    // A write that succeeds with nothing taken would repeat forever. It is made a failure, with an
    // error code for the caller to report.
    if (got == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    *written += got;
    text.remove_prefix(got);
  }
  return true;
}

}  // namespace kessnar::platform::windows
