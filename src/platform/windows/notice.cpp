#include <windows.h>
// shellapi.h needs the definitions of windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/notice.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

// The balloon shows while its icon is there; the icon then goes, so that no
// dead icon is left behind when the program ends.
constexpr std::chrono::seconds balloonShown{5};
constexpr wchar_t windowClass[] = L"KessnarNotice";

DWORD BalloonIcon(Urgency urgency) {
  switch (urgency) {
    case Urgency::Low:
      return NIIF_INFO;
    case Urgency::Critical:
      return NIIF_ERROR;
    case Urgency::Normal:
      break;
  }
  return NIIF_WARNING;
}

LPCWSTR TrayIcon(Urgency urgency) {
  switch (urgency) {
    case Urgency::Low:
      return IDI_INFORMATION;
    case Urgency::Critical:
      return IDI_ERROR;
    case Urgency::Normal:
      break;
  }
  return IDI_WARNING;
}

// Copies as much of `text` as fits, the closing zero included.
template <std::size_t N>
void CopyInto(wchar_t (&field)[N], std::string_view text) {
  const std::wstring wide = windows::Widen(text);
  const std::size_t count = std::min(wide.size(), N - 1);
  std::copy_n(wide.begin(), count, field);
  field[count] = L'\0';
}

// A hidden window that owns the icon, for as long as the notice shows.
class HiddenWindow {
 public:
  HiddenWindow() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = ::DefWindowProcW;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = windowClass;
    ::RegisterClassExW(&type);  // fails harmlessly when already registered
    handle_ = ::CreateWindowExW(0, windowClass, L"kessnar-cli", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, type.hInstance, nullptr);
  }
  ~HiddenWindow() {
    if (handle_ != nullptr) ::DestroyWindow(handle_);
  }
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

  HWND get() const { return handle_; }

 private:
  HWND handle_ = nullptr;
};

}  // namespace

base::Status ShowDesktopNotice(std::string_view title, std::string_view text, Urgency urgency) {
  const HiddenWindow window;
  if (window.get() == nullptr) return base::fail(windows::LastError("CreateWindowEx"));
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window.get();
  icon.uID = 1;
  icon.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  icon.hIcon = ::LoadIconW(nullptr, TrayIcon(urgency));
  icon.dwInfoFlags = BalloonIcon(urgency);
  CopyInto(icon.szTip, "kessnar-cli");
  CopyInto(icon.szInfoTitle, title);
  CopyInto(icon.szInfo, text);
  if (!::Shell_NotifyIconW(NIM_ADD, &icon))
    return base::fail(windows::LastError("Shell_NotifyIcon"));
  std::this_thread::sleep_for(balloonShown);
  ::Shell_NotifyIconW(NIM_DELETE, &icon);
  return {};
}

}  // namespace kessnar::platform
