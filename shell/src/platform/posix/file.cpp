/*
 * Implements the file functions with POSIX calls on descriptors. The functions that return or read
 * through a file put the descriptor in a FileHandle at once, so every early return closes it.
 * Checks on an opened file use fstat on that descriptor, not the path, so they describe the very
 * file that will be used. Descriptors are opened close-on-exec, which keeps them out of programs
 * the process starts. Reads and writes that a signal interrupts are repeated.
 */
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Descriptor 0 is a valid one, so the empty state has to be negative.
NativeFile FileHandle::invalid() {
  return -1;
}

Result<FileHandle> FileHandle::duplicate() const {
  // Picks the lowest free descriptor and sets close-on-exec in the same step, which plain dup
  // would not do.
  const int copy = ::fcntl(native_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    return Error{os_error_text(errno)};
  }
  return FileHandle(copy);
}

Result<FileHandle> open_for_append(const std::filesystem::path& path, bool owner_only) {
  // Without O_NONBLOCK, opening a pipe waits until someone reads it, which
  // may be never; the flag is taken off again for the writers.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                        owner_only ? 0600 : 0644);
  if (fd < 0) {
    return Error{os_error_text(errno)};
  }
  // Owned from here on. The error text below is built before `file` is destroyed, so closing it
  // cannot change the errno being reported.
  FileHandle file(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error{os_error_text(errno)};
  }
  return file;
}

Result<FileHandle> open_own_file_for_append(const std::filesystem::path& path) {
  const auto refused = [&](std::string_view why) {
    return Error{path.string() + " " + std::string(why) + ". Remove it, then press Try again."};
  };
  // O_NONBLOCK: a pipe nobody reads is refused instead of waited on.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    // With O_NOFOLLOW, a link as the last part of the path fails with ELOOP, which gets a clearer
    // message than the system's.
    return errno == ELOOP ? refused("is a link, not a file") : Error{os_error_text(errno)};
  }
  FileHandle file(fd);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) {
    return Error{os_error_text(errno)};
  }
  if (!S_ISREG(facts.st_mode)) {
    return refused("is not a regular file");
  }
  if (facts.st_uid != ::geteuid()) {
    return refused("belongs to another user");
  }
  if (facts.st_nlink != 1) {
    return refused("has another name (a hard link)");
  }
  // The file is now known to be a regular one, so the flag has done its work and is cleared,
  // leaving the others as they were.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error{os_error_text(errno)};
  }
  return file;
}

std::optional<Error> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // An existing folder is no error here, nor is a link to one, so the entry itself is examined
  // below.
  std::filesystem::create_directories(folder, error);
  if (error) {
    return Error{os_error_text(error.value())};
  }
  const auto refused = [&](std::string_view why) {
    return Error{folder.string() + " " + std::string(why) + ". Remove it, then press Try again."};
  };
  struct stat facts {};
  // lstat does not follow a link in the last place; stat would describe the target and the link
  // test could never succeed.
  if (::lstat(folder.c_str(), &facts) != 0) {
    return Error{os_error_text(errno)};
  }
  if (S_ISLNK(facts.st_mode)) {
    return refused("is a link, not a folder");
  }
  if (!S_ISDIR(facts.st_mode)) {
    return Error{os_error_text(ENOTDIR)};
  }
  if (facts.st_uid != ::geteuid()) {
    return refused("belongs to another user");
  }
  // 077 covers the group's and others' bits: 0755 leaves 055, so the mode is changed, while 0700
  // leaves 0 and chmod is skipped. The mode is read again because a file system may accept chmod
  // without applying it.
  if ((facts.st_mode & 077) != 0 &&
      (::chmod(folder.c_str(), 0700) != 0 || ::lstat(folder.c_str(), &facts) != 0 ||
       (facts.st_mode & 077) != 0)) {
    return refused("is open to other users and cannot be made private");
  }
  return std::nullopt;
}

// An entry that cannot be examined, a missing one included, counts as not owned.
bool owned_by_user(const std::filesystem::path& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 && facts.st_uid == ::geteuid();
}

Result<FileHandle> open_new_file(const std::filesystem::path& path) {
  // O_EXCL makes the existence check and the creation one step, so an existing entry is an error
  // and is never truncated. The process's umask narrows 0666.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    return Error{os_error_text(errno)};
  }
  return FileHandle(fd);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uintmax_t limit) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer. A failed open gives -1,
  // which valid() reports before fstat is tried.
  const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat facts {};
  if (!file.valid() || ::fstat(file.native(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::nullopt;
  }
  std::string contents;
  char piece[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(file.native(), piece, sizeof piece);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Counts the bytes actually read instead of trusting the reported size, so a file that grows
    // meanwhile is still held to the limit. Exactly `limit` bytes are accepted.
    if (got < 0 || contents.size() + static_cast<std::size_t>(got) > limit) {
      return std::nullopt;
    }
    if (got == 0) {
      return contents;
    }
    contents.append(piece, static_cast<std::size_t>(got));
  }
}

std::optional<FileEnd> read_regular_file_end(const std::filesystem::path& path,
                                             std::uintmax_t limit) {
  const FileHandle file(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat facts {};
  if (!file.valid() || ::fstat(file.native(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::nullopt;
  }
  const auto size = static_cast<std::uintmax_t>(facts.st_size);
  // With a size of 100 and a limit of 30, reading starts at 70 and `whole` is false; a size of 30
  // or less starts at 0. Testing first keeps the unsigned subtraction from wrapping.
  const auto start = size > limit ? size - limit : 0;
  FileEnd end{std::string(size - start, '\0'), start == 0};
  std::size_t filled = 0;
  while (filled < end.bytes.size()) {
    // pread may return less than asked, so each round asks for the rest at an explicit offset.
    const ssize_t got = ::pread(file.native(), end.bytes.data() + filled, end.bytes.size() - filled,
                                static_cast<off_t>(start + filled));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      break; // cut short meanwhile
    }
    filled += static_cast<std::size_t>(got);
  }
  // Drops the zero bytes left over when the file shrank after its size was taken.
  end.bytes.resize(filled);
  return end;
}

bool try_lock(const FileHandle& file) {
  int result = -1;
  do {
    result = ::flock(file.native(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  // Only a lock held elsewhere says no: a file system without locks (NFS
  // with no lock service) must not stop the caller for ever.
  return result == 0 || errno != EWOULDBLOCK;
}

NewFile create_new_file(const std::filesystem::path& path) {
  // EEXIST alone means another caller got there first; any other error is reported as `failed`.
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file < 0) {
    return errno == EEXIST ? NewFile::taken : NewFile::failed;
  }
  ::close(file);
  return NewFile::created;
}

bool can_write_in(const std::filesystem::path& folder) {
  // Creating an entry needs both write and search permission on the folder. AT_EACCESS tests the
  // effective user, the one file operations are judged by.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// A write may take only part of the text, so the loop drops what was written and continues. False
// can therefore leave a partly written file, and empty text succeeds without a call.
bool write_all(const FileHandle& file, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(file.native(), text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
  // Call this straight after the failure, since a later library call may overwrite errno.
  return os_error_text(errno);
}

} // namespace zv
