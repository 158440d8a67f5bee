#pragma once
// Owned operating-system file handles. Movable, closed on destruction.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace zv {

#ifdef _WIN32
using NativeFile = void*;
#else
using NativeFile = int;
#endif

class FileHandle {
public:
  FileHandle() = default;
  explicit FileHandle(NativeFile native) : native_(native) {}
  FileHandle(FileHandle&& other) noexcept : native_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      FileHandle old(release());
      native_ = other.release();
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool valid() const;
  NativeFile native() const { return native_; }
  NativeFile release() { return std::exchange(native_, invalid()); }
  // A second handle on the same open file (same offset and append mode).
  Result<FileHandle> duplicate() const;

private:
  NativeFile native_ = invalid();
  static NativeFile invalid();
};

// Opens for appending, creating the file (readable by the user alone when
// `owner_only`); every write lands at the end, and other processes may read,
// write and delete the file meanwhile. A pipe that nobody reads is refused
// instead of waited on.
Result<FileHandle> open_for_append(const std::filesystem::path& path, bool owner_only = false);

// A log of the user's own, opened for appending and created readable by the
// user alone. Never opened through a link, and refused, with the reason,
// unless what was opened is a regular file of this user's with no other
// name: in a folder another user could write, a link or a hard link placed
// there would send the writes to a file of their choosing.
Result<FileHandle> open_own_file_for_append(const std::filesystem::path& path);

// Makes the folder, with its missing parents, and keeps it to this user
// alone (0700). Refused, with the reason, when it is a link, not a folder,
// another user's, or still open to others. Windows keeps a user's folders
// private by their access lists; there it only makes the folder.
std::optional<Error> make_private_folder(const std::filesystem::path& folder);

// Whether the entry itself, not what a link leads to, belongs to this user.
// Always true on Windows.
bool owned_by_user(const std::filesystem::path& path);

// Creates a file where nothing is, a link included, and opens it for
// writing: the one way to write a file in a folder others can write.
Result<FileHandle> open_new_file(const std::filesystem::path& path);

// Whether this process may create files in the folder.
bool can_write_in(const std::filesystem::path& folder);

// Creates an empty file where nothing is, in one step, so that of two
// callers asking for the same path at once only one gets it.
enum class NewFile { created, taken, failed };
NewFile create_new_file(const std::filesystem::path& path);

// Takes a lock on the whole file without waiting: false while another open
// of it, in this process or another, holds one; true also where the file
// system has no locks to give. The lock lasts while this
// handle, or a copy a child was given (SpawnRequest::held), stays open.
// Windows ends the shell's children with the shell, so no child outlives it
// there and the lock is always granted.
bool try_lock(const FileHandle& file);

// The whole of a regular file no larger than `limit` bytes. Nothing when it
// is missing, larger, cannot be read, or is anything but a regular file: a
// folder, or a pipe or device, which is never waited on.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uintmax_t limit);

// The last `limit` bytes of a regular file, and whether they are all of it.
// Nothing when it is missing, a link, cannot be read, or is anything but a
// regular file.
struct FileEnd {
  std::string bytes;
  bool whole = true;
};
std::optional<FileEnd> read_regular_file_end(const std::filesystem::path& path,
                                             std::uintmax_t limit);

// Writes all of `text` at the file's position (the end, for an append handle).
bool write_all(const FileHandle& file, std::string_view text);

// The system's message for an OS error number, then " (os error N)".
std::string os_error_text(int code);
// The same for the last call of this thread that failed.
std::string last_os_error_text();

} // namespace zv
