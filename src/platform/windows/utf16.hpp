#pragma once

// UTF-8 above the platform, UTF-16 at the Win32 boundary.

#include <string>
#include <string_view>

namespace kessnar::platform::windows {

// Invalid UTF-8 becomes U+FFFD, as the system's converter does.
std::wstring Widen(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view text);

}  // namespace kessnar::platform::windows
