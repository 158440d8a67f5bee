/*
 * Asks the shell for a folder and yields nullopt on failure or an empty path.
 */
#include "desktop/win32/known_folder.h"

#include "desktop/win32/win32.h"
#include <shlobj.h>

namespace zv::win32 {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && path != nullptr && *path != L'\0') {
    // Copied before CoTaskMemFree releases the shell's buffer, which is released on failure too.
    folder = std::filesystem::path(path);
  }
  ::CoTaskMemFree(path);
  return folder;
}

} // namespace zv::win32
