#include "platform/process.h"

#include <windows.h>

#include "platform/win32/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/spawn_setup.h"
#include "platform/win32/system_folder.h"
#include "platform/win32/wide.h"

namespace zv {

struct ChildProcess::Native {
  win32::UniqueHandle process;
  // A job of the process's own, nested in the shell's: it holds everything
  // the process starts, also what is left once the process itself has
  // exited, which taskkill cannot find by its parent any more. Empty where
  // the system refuses the nesting.
  win32::UniqueHandle tree;
  DWORD id = 0;
};

namespace {

// taskkill normally returns at once; a stuck one counts as failed so the
// direct termination still runs.
constexpr DWORD TASKKILL_LIMIT_MS = 30'000;

DWORD wait_limit(std::chrono::milliseconds limit) {
  const auto count = limit.count();
  if (count <= 0) {
    return 0;
  }
  return count >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(count);
}

std::wstring command_line_of(const SpawnRequest& request) {
  if (!request.command_line.empty()) {
    return win32::to_wide(request.command_line);
  }
  std::vector<std::wstring> args;
  for (const auto& arg : request.args) {
    args.push_back(win32::to_wide(arg));
  }
  return win32::build_command_line(request.program.native(), args);
}

} // namespace

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : native_(std::move(native)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

long ChildProcess::id() const {
  return static_cast<long>(native_->id);
}

std::optional<bool> ChildProcess::has_exited() const {
  switch (::WaitForSingleObject(native_->process.get(), 0)) {
  case WAIT_OBJECT_0:
    return true;
  case WAIT_TIMEOUT:
    return false;
  default:
    return std::nullopt;
  }
}

bool ChildProcess::await_exit(std::chrono::milliseconds limit) const {
  return ::WaitForSingleObject(native_->process.get(), wait_limit(limit)) != WAIT_TIMEOUT;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (::WaitForSingleObject(native_->process.get(), wait_limit(limit)) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(native_->process.get(), &code)) {
    return std::nullopt;
  }
  return static_cast<int>(code);
}

void ChildProcess::remember_tree() {}

bool ChildProcess::end_tree() {
  bool ended = true;
  if (!has_exited().value_or(false)) {
    SpawnRequest request;
    request.program = win32::system_program(L"taskkill.exe");
    request.args = {"/PID", std::to_string(native_->id), "/T", "/F"};
    auto taskkill = spawn_process(request);
    ended = taskkill && taskkill->wait(std::chrono::milliseconds(TASKKILL_LIMIT_MS)) == 0;
  }
  // Also after taskkill: what the process started and outlived, or what
  // taskkill could not reach, is still in its job.
  if (native_->tree.valid() && ::TerminateJobObject(native_->tree.get(), 1)) {
    return true;
  }
  return ended;
}

bool ChildProcess::ask_to_stop() {
  // A process without a console or window has no polite request to take.
  return false;
}

bool ChildProcess::tree_gone() const {
  if (!has_exited().value_or(false)) {
    return false;
  }
  if (!native_->tree.valid()) {
    return true;
  }
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION usage{};
  if (!::QueryInformationJobObject(native_->tree.get(), JobObjectBasicAccountingInformation, &usage,
                                   sizeof usage, nullptr)) {
    return false;
  }
  return usage.ActiveProcesses == 0;
}

bool ChildProcess::terminate() {
  if (::TerminateProcess(native_->process.get(), 1)) {
    return true;
  }
  // Terminating a process that has already ended is refused; it is done.
  return has_exited().value_or(false);
}

Result<ChildProcess> spawn_process(const SpawnRequest& request) {
  auto handles = win32::standard_handles(request.out, request.err);
  if (!handles) {
    return handles.error();
  }
  win32::HandleListAttribute attribute(*handles);
  if (attribute.get() == nullptr) {
    return Error{os_error_text(static_cast<int>(::GetLastError()))};
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles->input.get();
  startup.StartupInfo.hStdOutput = handles->output.get();
  startup.StartupInfo.hStdError = handles->error.get();
  startup.lpAttributeList = attribute.get();

  std::vector<std::pair<std::wstring, std::wstring>> overrides;
  for (const auto& [name, value] : request.env) {
    overrides.emplace_back(win32::to_wide(name), win32::to_wide(value));
  }
  std::wstring environment = win32::environment_block(overrides);
  std::wstring line = command_line_of(request);
  const wchar_t* folder = request.folder.empty() ? nullptr : request.folder.c_str();

  // Suspended until it is in the shell's job, so nothing it starts escapes.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      CREATE_SUSPENDED;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(request.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(), folder, &startup.StartupInfo, &info)) {
    return Error{os_error_text(static_cast<int>(::GetLastError()))};
  }
  win32::UniqueHandle thread(info.hThread);
  auto native = std::make_unique<ChildProcess::Native>();
  native->process.reset(info.hProcess);
  native->id = info.dwProcessId;
  if (HANDLE job = win32::shell_job()) {
    // A shell that itself runs in a job that forbids nesting still works,
    // only without this safety net.
    ::AssignProcessToJobObject(job, info.hProcess);
  }
  native->tree.reset(::CreateJobObjectW(nullptr, nullptr));
  if (native->tree.valid() && !::AssignProcessToJobObject(native->tree.get(), info.hProcess)) {
    native->tree.reset(nullptr);
  }
  ::ResumeThread(thread.get());
  return ChildProcess(std::move(native));
}

std::optional<std::filesystem::path> program_file() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> env_value(const std::string& name) {
  const std::wstring wide_name = win32::to_wide(name);
  std::wstring value(64, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::to_utf8(value);
    }
    value.resize(length);
  }
}

} // namespace zv
