/*
 * Prepares what a child process is given at its start: three standard handles, the list that
 * limits inheritance to them, an environment block and the job it belongs to. `StandardHandles`
 * owns the handles while `HandleListAttribute` just refers to them, so both must live until the
 * process has been created. Failures to open or copy a handle carry the system's error text.
 */
#include "platform/win32/spawn_setup.h"

#include <algorithm>
#include <cwchar>

namespace zv::win32 {
namespace {

Result<UniqueHandle> inheritable_copy(HANDLE source) {
  HANDLE copy = nullptr;
  // TRUE makes the copy inheritable while the source keeps its own setting and owner. Output and
  // error may name the same file and still get two distinct handles.
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return Error{os_error_text(static_cast<int>(::GetLastError()))};
  }
  return UniqueHandle(copy);
}

Result<UniqueHandle> null_device(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE device = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    return Error{os_error_text(static_cast<int>(::GetLastError()))};
  }
  return UniqueHandle(device);
}

Result<UniqueHandle> output_handle(const FileHandle* file) {
  if (file != nullptr && file->valid()) {
    return inheritable_copy(file->native());
  }
  return null_device(GENERIC_WRITE);
}

std::wstring_view name_of(const std::wstring& entry) {
  // Entries such as "=C:=C:\dir" keep their leading '=' in the name.
  const auto equals = entry.find(L'=', 1);
  // Without a later '=' the search gives npos, and the whole entry counts as the name.
  return std::wstring_view(entry).substr(0, equals);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

Result<StandardHandles> standard_handles(const FileHandle* out, const FileHandle* err) {
  auto input = null_device(GENERIC_READ);
  if (!input) {
    return input.error();
  }
  auto output = output_handle(out);
  if (!output) {
    return output.error();
  }
  auto error = output_handle(err);
  if (!error) {
    return error.error();
  }
  return StandardHandles{std::move(*input), std::move(*output), std::move(*error)};
}

HandleListAttribute::HandleListAttribute(const StandardHandles& handles)
    : handles_{handles.input.get(), handles.output.get(), handles.error.get()} {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  storage_.resize(size);
  if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
    return;
  }
  ready_ = true;
  // The list stores a pointer to `handles_`, not a copy, which is why the array is a member and
  // lives as long as the list.
  if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                   sizeof handles_, nullptr, nullptr)) {
    ::DeleteProcThreadAttributeList(list());
    ready_ = false;
  }
}

HandleListAttribute::~HandleListAttribute() {
  if (ready_) {
    ::DeleteProcThreadAttributeList(list());
  }
}

std::wstring
environment_block(const std::vector<std::pair<std::wstring, std::wstring>>& overrides) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  // Old entries go first, so overriding "PATH" removes an inherited "Path=..." instead of leaving
  // two spellings side by side.
  std::erase_if(entries, [&](const std::wstring& entry) {
    return std::any_of(overrides.begin(), overrides.end(),
                       [&](const auto& pair) { return same_name(name_of(entry), pair.first); });
  });
  for (const auto& [name, value] : overrides) {
    entries.push_back(name + L"=" + value);
  }
  // Sorts by name alone. Comparing whole entries would put "A1=x" before "A=x", because '1' comes
  // before '='.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto x = name_of(a);
    const auto y = name_of(b);
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring result;
  for (const auto& entry : entries) {
    result += entry;
    result.push_back(L'\0');
  }
  // Each entry already ends in a null, so one more closes the block: "A=1" becomes "A=1\0\0". An
  // empty block needs both.
  result.append(entries.empty() ? 2 : 1, L'\0');
  return result;
}

HANDLE shell_job() {
  static const UniqueHandle job = [] {
    UniqueHandle created(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (created.valid() &&
        !::SetInformationJobObject(created.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      // A job that cannot end its processes on closing is dropped rather than handed out.
      created.reset(nullptr);
    }
    return created;
  }();
  return job.get();
}

} // namespace zv::win32
