/*
 * Joins a program's name to the folder that `GetSystemDirectoryW` reports, so the result is a full
 * path below it.
 */
#include "platform/win32/system_folder.h"

#include <windows.h>

namespace zv::win32 {

std::filesystem::path system_program(std::wstring_view name) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return std::filesystem::path(name);
  }
  return std::filesystem::path(folder) / name;
}

} // namespace zv::win32
