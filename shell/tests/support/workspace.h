#pragma once
// Real temporary folders and small engine scripts for the tests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace zv::test {

// The machine's Node.js; tests that need it fail clearly without it.
std::filesystem::path node_program();

// The reference engine shipped with the project.
std::filesystem::path example_workspace();
// Its files, as installed: without libraries and without a log.
void copy_example_workspace(const std::filesystem::path& to);

// An environment variable put back, or unset, as it was when the object was
// made: for cases that set it for the code they run.
class KeptVariable {
public:
  explicit KeptVariable(std::string name);
  ~KeptVariable();
  KeptVariable(const KeptVariable&) = delete;
  KeptVariable& operator=(const KeptVariable&) = delete;

private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A browser of the test's own, for $BROWSER or a desktop entry's Exec: each
// one started leaves its pid in a folder and waits; those still running end
// with the object.
class FakeBrowser {
public:
  // Also the desktop's default for web addresses: a desktop entry under
  // `folder` and the choice in `config_home`'s mimeapps.list, for xdg-open
  // asks the desktop's default before $BROWSER, and a browser installed on
  // the machine would otherwise be it.
  FakeBrowser(const std::filesystem::path& folder, const std::filesystem::path& config_home);
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;
  const std::filesystem::path& program() const { return program_; }
  // What the program's environment needs for its openers to find it.
  std::vector<std::pair<std::string, std::string>> env() const;
  // The pids of every one started so far.
  std::vector<long> opened() const;

private:
  std::filesystem::path started_;
  std::filesystem::path program_;
  std::filesystem::path data_dir_;
};

// True while a process with this id exists and is not a zombie.
bool process_alive(long pid);

// Lines of `text` that begin with `prefix`.
std::size_t lines_starting_with(std::string_view text, std::string_view prefix);

// The child and grandchild an engine of the SERVING_WITH_TREE kind noted in
// `folder`, once both run; empty when they do not appear.
std::vector<long> engine_descendants(const std::filesystem::path& folder);

// Even root cannot create files in an immutable folder (chattr +i): the
// stand-in for a workspace the system installed and the user cannot write.
// Whether the flag took depends on the file system: check set().
class Immutable {
public:
  explicit Immutable(std::filesystem::path folder);
  ~Immutable();
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool set() const { return set_; }

private:
  std::filesystem::path folder_;
  bool set_ = false;
};

} // namespace zv::test
