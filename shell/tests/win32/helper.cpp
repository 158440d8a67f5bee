// The child processes of the Windows tests.
//   child                 sleeps until ended
//   sleeper <pid file>    starts a `child` of its own, writes its id, sleeps
//   shell <pid file>      starts a `sleeper` through the core's spawn, sleeps
//   report <handle>       prints what it was given and exits with code 7
//   listen6 <port> <file> listens at [::1]:<port>, then writes the file, sleeps
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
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
  return 1;
}
