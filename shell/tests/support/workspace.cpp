/*
 * Sets up what the tests need around an engine: Node.js, a copy of the example workspace,
 * environment variables, a browser and a folder that cannot be written. KeptVariable, FakeBrowser
 * and Immutable make their change in the constructor and undo or stop it in the destructor, so
 * their scope decides how long it lasts. The remaining functions look at processes and at the text
 * and pid files they leave.
 */
#include "support/workspace.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "engine/locations.h"
#include "platform/process.h"

namespace zv::test {

std::filesystem::path node_program() {
  auto node = find_node();
  if (!node) {
    throw std::runtime_error("these tests need Node.js on PATH");
  }
  return *node;
}

std::filesystem::path example_workspace() {
  return ZV_EXAMPLE_WORKSPACE;
}

void copy_example_workspace(const std::filesystem::path& to) {
  for (const char* name :
       {"bridge.js", "engine/package.json", "engine/package-lock.json", "engine/page.html",
        "engine/packages/zv-greeting/package.json", "engine/packages/zv-greeting/index.js"}) {
    std::filesystem::create_directories((to / name).parent_path());
    // Without an overwrite option copy_file throws when the target exists, so `to` must not hold
    // these files yet.
    std::filesystem::copy_file(example_workspace() / name, to / name);
  }
}

// saved_ is read through name_, which is declared first and so already set; the parameter has been
// moved from by then.
KeptVariable::KeptVariable(std::string name) : name_(std::move(name)), saved_(env_value(name_)) {}

KeptVariable::~KeptVariable() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

FakeBrowser::FakeBrowser(const std::filesystem::path& folder,
                         const std::filesystem::path& config_home)
    : started_(folder / "browsers"), program_(folder / "browser"), data_dir_(folder / "share") {
  std::filesystem::create_directories(started_);
  // The shell writes its own pid as a file name, and exec keeps that pid for the sleep, so the
  // name identifies the running process.
  write_file(program_, "#!/bin/sh\necho $$ > '" + started_.string() + "/'$$\nexec sleep 600\n");
  std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  write_file(data_dir_ / "applications/test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + program_.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  write_file(config_home / "mimeapps.list", "[Default Applications]\n"
                                            "x-scheme-handler/http=test-browser.desktop\n"
                                            "x-scheme-handler/https=test-browser.desktop\n");
}

std::vector<std::pair<std::string, std::string>> FakeBrowser::env() const {
  return {{"XDG_DATA_DIRS", data_dir_.string() + ":/usr/share"}, {"BROWSER", program_.string()}};
}

FakeBrowser::~FakeBrowser() {
  // xdg-open runs $BROWSER again when the one it waits for dies: the group
  // each one runs in, its opener's, goes with it (never the test's own).
  for (const long pid : opened()) {
    const pid_t group = ::getpgid(static_cast<pid_t>(pid));
    // Group 0 or less is skipped because kill would then reach the test's own group or far more
    // processes.
    if (group > 0 && group != ::getpgrp()) {
      ::kill(-group, SIGKILL);
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

std::vector<long> FakeBrowser::opened() const {
  std::vector<long> pids;
  for (const auto& entry : std::filesystem::directory_iterator(started_)) {
    // The file name is the pid, so nothing else may be put in this folder: std::stol throws on a
    // name that is not a number.
    pids.push_back(std::stol(entry.path().filename().string()));
  }
  return pids;
}

bool process_alive(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) {
    return false;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter follows the last ')', since a program's name may contain one: "12 (a) b) Z 1"
  // gives "Z". If the file cannot be read, the process counts as alive.
  const auto close = text.rfind(')');
  return close == std::string::npos || text.substr(close + 2, 1) != "Z";
}

Immutable::Immutable(std::filesystem::path folder) : folder_(std::move(folder)) {
  set_ = std::system(("chattr +i '" + folder_.string() + "' 2>/dev/null").c_str()) == 0;
}

// While the flag is set the folder cannot be removed, so this object must go before the TempDir
// that holds it.
Immutable::~Immutable() {
  if (set_) {
    std::system(("chattr -i '" + folder_.string() + "'").c_str());
  }
}

// For "ab\nb\nac" and the prefix "a" the count is 2. A last line without a newline counts; empty
// text gives 0.
std::size_t lines_starting_with(std::string_view text, std::string_view prefix) {
  std::size_t count = 0;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\n', start);
    if (text.substr(start).starts_with(prefix)) {
      ++count;
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return count;
}

std::vector<long> engine_descendants(const std::filesystem::path& folder) {
  const auto both = [&] {
    return std::filesystem::exists(folder / "child.pid") &&
           std::filesystem::exists(folder / "grandchild.pid");
  };
  // Waits up to the default ten seconds for both files; the result lists the child first, then the
  // grandchild.
  if (!eventually(both)) {
    return {};
  }
  return {std::stol(read_file(folder / "child.pid")),
          std::stol(read_file(folder / "grandchild.pid"))};
}

} // namespace zv::test
