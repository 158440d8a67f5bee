#pragma once
// Pieces of a CreateProcessW call that need cleaning up: the inheritable
// copies of the standard handles and the attribute list that names them.

#include <string>
#include <vector>
#include <windows.h>

#include "platform/file.h"
#include "platform/win32/handle.h"
#include "util/result.h"

namespace zv::win32 {

// Standard input from NUL; output and error from the given files or NUL.
// Inheritable duplicates, so the shell's own handles never leak into a child
// and the list below can name exactly these three.
struct StandardHandles {
  UniqueHandle input;
  UniqueHandle output;
  UniqueHandle error;
};
Result<StandardHandles> standard_handles(const FileHandle* out, const FileHandle* err);

class HandleListAttribute {
public:
  explicit HandleListAttribute(const StandardHandles& handles);
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute();
  // Null when the list could not be built.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ready_ ? list() : nullptr; }

private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(const_cast<char*>(storage_.data()));
  }
  std::vector<char> storage_;
  HANDLE handles_[3] = {};
  bool ready_ = false;
};

// The shell's environment with `overrides` set on top (names compared without
// case, as Windows does), as a sorted, double-null-terminated block.
std::wstring environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& overrides);

// Every process the shell starts belongs to this one job, which ends them all
// when the shell's last handle on it closes, that is when the shell exits.
HANDLE shell_job();

} // namespace zv::win32
