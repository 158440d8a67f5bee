// The child processes of the Windows tests.
//   child                 sleeps until ended
//   sleeper <pid file>    starts a `child` of its own, writes its id, sleeps
//   shell <pid file>      starts a `sleeper` through the core's spawn, sleeps
//   report <handle>       prints what it was given and exits with code 7
//   listen6 <port> <file> listens at [::1]:<port>, then writes the file, sleeps
//   dialogs <title>       answers the dialogs titled <title> as they come: a
//                         message box's text is printed and No chosen; the
//                         first other dialog (an installer's page) is
//                         cancelled, and the helper ends
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/win32/wide.h"

namespace {

std::wstring self() {
  return zv::program_file()->native();
}

void write_id(const std::wstring& file, unsigned long id) {
  // Written beside and renamed, so a reader never sees half a number.
  const std::wstring partial = file + L".part";
  std::ofstream(std::filesystem::path(partial)) << id;
  ::MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int sleeper(const std::wstring& pid_file) {
  std::wstring line = L"\"" + self() + L"\" child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
    return 2;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  write_id(pid_file, info.dwProcessId);
  ::Sleep(INFINITE);
  return 0;
}

int shell(const std::wstring& pid_file) {
  zv::SpawnRequest request;
  request.program = self();
  request.args = {"sleeper", zv::win32::to_utf8(pid_file)};
  auto engine = zv::spawn_process(request);
  if (!engine) {
    return 2;
  }
  write_id(pid_file + L".engine", static_cast<unsigned long>(engine->id()));
  ::Sleep(INFINITE);
  return 0;
}

int report(const std::wstring& handle_text) {
  char buffer[16];
  DWORD got = 0;
  const BOOL read =
      ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr);
  const auto handle = reinterpret_cast<HANDLE>(std::stoull(handle_text));
  DWORD flags = 0;
  const char* desktop = std::getenv("ZORVANE_DESKTOP");
  const char* path = std::getenv("PATH");
  std::printf("stdin %s\n", read && got == 0 ? "empty" : "has data");
  std::printf("ZORVANE_DESKTOP=%s\n", desktop != nullptr ? desktop : "(unset)");
  std::printf("PATH=%s\n", path != nullptr ? path : "(unset)");
  std::printf("handle %s\n", ::GetHandleInformation(handle, &flags) ? "inherited" : "absent");
  std::fflush(stdout);
  std::fprintf(stderr, "to stderr\n");
  return 7;
}

int listen6(const std::wstring& port, const std::wstring& ready_file) {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    return 2;
  }
  const SOCKET listener = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = ::htons(static_cast<u_short>(std::stoi(port)));
  address.sin6_addr = in6addr_loopback;
  if (listener == INVALID_SOCKET ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0) {
    return 3;
  }
  write_id(ready_file, 1);
  ::Sleep(INFINITE);
  return 0;
}

// The text of the message box, or nothing for another dialog.
std::optional<std::wstring> message_text(HWND dialog) {
  if (::GetDlgItem(dialog, IDNO) == nullptr) {
    return std::nullopt;
  }
  wchar_t text[1024] = {};
  ::GetDlgItemTextW(dialog, 0xFFFF, text, 1024);
  return std::wstring(text);
}

// A shown dialog whose title begins with `title` (an installer's page adds
// the page's name).
HWND find_dialog(const std::wstring& title) {
  struct Search {
    const std::wstring& title;
    HWND found = nullptr;
  } search{title};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(data);
        wchar_t type[16] = {};
        wchar_t text[256] = {};
        ::GetClassNameW(window, type, 16);
        ::GetWindowTextW(window, text, 256);
        if (std::wstring(type) == L"#32770" && ::IsWindowVisible(window) &&
            std::wstring(text).starts_with(search.title)) {
          search.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int dialogs(const std::wstring& title) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < 60000) {
    HWND dialog = find_dialog(title);
    if (dialog == nullptr) {
      ::Sleep(100);
      continue;
    }
    const auto text = message_text(dialog);
    if (!text) {
      std::printf("page\n");
      std::fflush(stdout);
      ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return 0;
    }
    std::wstring line = *text;
    std::replace_if(
        line.begin(), line.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');
    std::printf("message: %s\n", zv::win32::to_utf8(line).c_str());
    std::fflush(stdout);
    ::PostMessageW(dialog, WM_COMMAND, IDNO, 0);
    while (::IsWindow(dialog)) {
      ::Sleep(50);
    }
  }
  return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"child") {
    ::Sleep(INFINITE);
  }
  if (mode == L"sleeper" && argc > 2) {
    return sleeper(argv[2]);
  }
  if (mode == L"shell" && argc > 2) {
    return shell(argv[2]);
  }
  if (mode == L"report" && argc > 2) {
    return report(argv[2]);
  }
  if (mode == L"listen6" && argc > 3) {
    return listen6(argv[2], argv[3]);
  }
  if (mode == L"dialogs" && argc > 2) {
    return dialogs(argv[2]);
  }
  return 1;
}
