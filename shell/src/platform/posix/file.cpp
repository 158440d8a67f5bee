#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zv {

FileHandle::~FileHandle() {
  if (valid()) {
    ::close(native_);
  }
}

bool FileHandle::valid() const {
  return native_ >= 0;
}

NativeFile FileHandle::invalid() {
  return -1;
}

Result<FileHandle> FileHandle::duplicate() const {
  const int copy = ::fcntl(native_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return Error{os_error_text(errno)};
  }
  return FileHandle(copy);
}

Result<FileHandle> open_for_append(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Error{os_error_text(errno)};
  }
  return FileHandle(fd);
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

} // namespace zv
