/*
 * Implements the file operations on Win32 handles. FileHandle owns a handle and closes it once, so
 * each early return after an open releases the file. Opening functions turn the system's last
 * error into text at once, the readers answer any failure with nullopt, and os_error_text supplies
 * the wording for the rest.
 */
#include "platform/file.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/wide.h"

namespace zv {

FileHandle::~FileHandle() {
  if (valid()) {
    ::CloseHandle(native_);
  }
}

// CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; both count as empty,
// so the destructor closes neither.
bool FileHandle::valid() const {
  return native_ != nullptr && native_ != INVALID_HANDLE_VALUE;
}

NativeFile FileHandle::invalid() {
  return INVALID_HANDLE_VALUE;
}

Result<FileHandle> FileHandle::duplicate() const {
  HANDLE copy = nullptr;
  // The copy has the same access, is not inheritable and is closed on its own, but both handles
  // share one file position.
  if (!::DuplicateHandle(::GetCurrentProcess(), native_, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return Error{os_error_text(static_cast<int>(::GetLastError()))};
  }
  return FileHandle(copy);
}

Result<FileHandle> open_for_append(const std::filesystem::path& path, bool) {
  // Append-only access makes every write land at the end, whoever else writes.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error{os_error_text(static_cast<int>(::GetLastError()))};
  }
  return FileHandle(file);
}

Result<FileHandle> open_own_file_for_append(const std::filesystem::path& path) {
  return open_for_append(path);
}

std::optional<Error> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  // A folder that already exists is no error, so repeated calls succeed.
  std::filesystem::create_directories(folder, error);
  if (error) {
    // The library gives a C library number here, not the system's own.
    return Error{error.message()};
  }
  return std::nullopt;
}

bool owned_by_user(const std::filesystem::path&) {
  return true;
}

Result<FileHandle> open_new_file(const std::filesystem::path& path) {
  // CREATE_NEW fails when the name exists, so nothing is overwritten; share mode 0 keeps other
  // opens out while the handle lives.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Error{os_error_text(static_cast<int>(::GetLastError()))};
  }
  return FileHandle(file);
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uintmax_t limit) {
  const FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // A folder cannot be opened this way; pipes and devices are no disk files.
  if (!file.valid() || ::GetFileType(file.native()) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  std::string contents;
  char piece[64 * 1024];
  for (;;) {
    DWORD got = 0;
    // The limit is tested before the piece is kept, so an oversized file gives nullopt, not a
    // shortened text. With a limit of 100000, reads of 65536 and 34464 bytes pass, and one more
    // byte fails.
    if (!::ReadFile(file.native(), piece, sizeof piece, &got, nullptr) ||
        contents.size() + got > limit) {
      return std::nullopt;
    }
    // A successful read of no bytes marks the end of the file.
    if (got == 0) {
      return contents;
    }
    contents.append(piece, got);
  }
}

std::optional<FileEnd> read_regular_file_end(const std::filesystem::path& path,
                                             std::uintmax_t limit) {
  // Opens a link itself instead of its target, so that the attribute test below can refuse it;
  // read_regular_file follows links.
  const FileHandle file(::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION facts{};
  LARGE_INTEGER size{};
  if (!file.valid() || ::GetFileType(file.native()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.native(), &facts) ||
      (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      !::GetFileSizeEx(file.native(), &size)) {
    return std::nullopt;
  }
  const auto total = static_cast<std::uintmax_t>(size.QuadPart);
  // Only the last `limit` bytes are read: of 1000 with a limit of 300, start is 700 and the second
  // field of FileEnd is false. A smaller file is read from 0.
  const auto start = total > limit ? total - limit : 0;
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(start);
  if (!::SetFilePointerEx(file.native(), offset, nullptr, FILE_BEGIN)) {
    return std::nullopt;
  }
  FileEnd end{std::string(static_cast<std::size_t>(total - start), '\0'), start == 0};
  std::size_t filled = 0;
  while (filled < end.bytes.size()) {
    DWORD got = 0;
    // Pieces of at most 1 MiB keep the size within a DWORD.
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(end.bytes.size() - filled, 1 << 20));
    if (!::ReadFile(file.native(), end.bytes.data() + filled, chunk, &got, nullptr)) {
      return std::nullopt;
    }
    // The file shrank after its size was taken; the resize below drops the unfilled zeros. Bytes
    // added meanwhile are not read.
    if (got == 0) {
      break;
    }
    filled += got;
  }
  end.bytes.resize(filled);
  return end;
}

NewFile create_new_file(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Read before any other call can replace it. A name already in use is told apart from other
    // failures, so the caller can react differently.
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::taken
                                                                       : NewFile::failed;
  }
  ::CloseHandle(file);
  return NewFile::created;
}

bool try_lock(const FileHandle&) {
  return true;
}

bool can_write_in(const std::filesystem::path& folder) {
  // Folder permissions live in ACLs that no attribute shows: try it.
  const auto probe = folder / (L".zv-write-" + std::to_wstring(::GetCurrentProcessId()));
  HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  ::CloseHandle(file);
  return true;
}

bool write_all(const FileHandle& file, std::string_view text) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    // Counting a write of zero bytes as failure keeps the loop from running forever. After false,
    // part of the text may already be in the file.
    if (!::WriteFile(file.native(), text.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

std::string os_error_text(int code) {
  wchar_t* message = nullptr;
  // The system allocates the buffer, hence LocalFree below. Inserts are ignored because no
  // arguments are passed for placeholders in the message.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  // Copied before the buffer is freed; on failure the fallback text still gets the code appended,
  // as in "Unknown error (os error 5)".
  std::wstring text = length > 0 ? std::wstring(message, length) : L"Unknown error";
  ::LocalFree(message);
  // System messages end in a line break, which would split the status line.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  return win32::to_utf8(text) + " (os error " + std::to_string(code) + ")";
}

// Call straight after the failing call, since later system calls can replace the thread's last
// error.
std::string last_os_error_text() {
  return os_error_text(static_cast<int>(::GetLastError()));
}

} // namespace zv
