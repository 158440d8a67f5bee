#include "platform/posix/process_tree.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace zv::posix {
namespace {

// Looks for newcomers while ending a tree; one still growing after that many
// is not waited for further.
constexpr int TREE_LOOKS = 8;

// The desktop's openers, by the name the kernel keeps (scripts go by their
// file's name, cut to 15 bytes). What they start is the user's browser, mail
// program or file manager.
constexpr std::array<std::string_view, 17> DESKTOP_OPENERS{
    "xdg-open",  "xdg-email",  "gio",       "gvfs-open",       "gnome-open",   "kde-open",
    "kde-open5", "kde-open6",  "kioclient", "kioclient5",      "kioclient6",   "exo-open",
    "wslview",   "gtk-launch", "mimeopen",  "sensible-browse", "x-www-browser"};

bool same_process(const ProcessEntry& one, const ProcessEntry& other) {
  return one.pid == other.pid && one.started == other.started;
}

bool carries(const ProcessEntry& entry, const TreeMark& mark) {
  if (mark.text.empty()) {
    return false;
  }
  const auto value = environment_value(entry.pid, TREE_MARK_VARIABLE);
  return value && (mark.prefix ? value->starts_with(mark.text) : *value == mark.text);
}

// The pids of `roots` and of everything below them in `table`.
std::vector<pid_t> below(const std::vector<ProcessEntry>& table, std::vector<pid_t> roots) {
  std::vector<pid_t> reached = roots;
  while (!roots.empty()) {
    std::vector<pid_t> next;
    for (const ProcessEntry& entry : table) {
      if (std::ranges::find(roots, entry.parent) != roots.end() &&
          std::ranges::find(reached, entry.pid) == reached.end()) {
        reached.push_back(entry.pid);
        next.push_back(entry.pid);
      }
    }
    roots = std::move(next);
  }
  return reached;
}

} // namespace

std::string own_tree_mark_prefix() {
  // Read afresh each time: a forked copy of the program is another program.
  const pid_t self = ::getpid();
  const auto entry = read_process(self);
  return std::to_string(self) + "." + std::to_string(entry ? entry->started : 0) + ".";
}

std::string new_tree_mark() {
  static std::atomic<unsigned long> count = 0;
  return own_tree_mark_prefix() + std::to_string(++count);
}

bool handed_to_desktop(const ProcessEntry& entry) {
  if (std::ranges::find(DESKTOP_OPENERS, entry.name) != DESKTOP_OPENERS.end()) {
    return true;
  }
  // GLib launches an application through a helper that names its own pid
  // here before it becomes the application; whatever inherits the variable
  // from elsewhere names another.
  const auto launched = environment_value(entry.pid, "GIO_LAUNCHED_DESKTOP_FILE_PID");
  return launched && *launched == std::to_string(entry.pid);
}

TreeLook look_at_tree(pid_t leader, const TreeMark& mark,
                      const std::vector<ProcessEntry>& found_before) {
  std::vector<ProcessEntry> table;
  if (const auto ids = process_ids()) {
    for (const pid_t pid : *ids) {
      if (auto entry = read_process(pid)) {
        table.push_back(std::move(*entry));
      }
    }
  }
  // The seeds: the leader's group, what was found before and still runs, and
  // whatever carries the mark; then everything below them. The table is read
  // over time, not in one instant, so a pid reused meanwhile could close a
  // loop: each process is taken once.
  std::vector<pid_t> seeds;
  if (leader > 0) {
    seeds.push_back(leader);
  }
  for (const ProcessEntry& entry : table) {
    const bool earlier = std::ranges::any_of(
        found_before, [&](const ProcessEntry& before) { return same_process(before, entry); });
    if (entry.pid != leader &&
        ((leader > 0 && entry.group == leader) || earlier || carries(entry, mark))) {
      seeds.push_back(entry.pid);
    }
  }
  const std::vector<pid_t> reached = below(table, seeds);
  std::vector<pid_t> handed_roots;
  for (const ProcessEntry& entry : table) {
    if (entry.pid != leader && std::ranges::find(reached, entry.pid) != reached.end() &&
        handed_to_desktop(entry)) {
      handed_roots.push_back(entry.pid);
    }
  }
  const std::vector<pid_t> handed = below(table, handed_roots);

  TreeLook look;
  for (const pid_t pid : reached) {
    const auto entry = std::ranges::find(table, pid, &ProcessEntry::pid);
    if (pid == leader || entry == table.end()) {
      continue;
    }
    if (std::ranges::find(handed, pid) != handed.end()) {
      look.group_shared = look.group_shared || (leader > 0 && entry->group == leader);
    } else {
      look.members.push_back(*entry);
    }
  }
  return look;
}

void note_tree(pid_t leader, const TreeMark& mark, std::vector<ProcessEntry>& noted,
               bool* group_shared) {
  TreeLook look = look_at_tree(leader, mark, noted);
  for (ProcessEntry& found : look.members) {
    if (std::ranges::none_of(
            noted, [&](const ProcessEntry& known) { return same_process(known, found); })) {
      noted.push_back(std::move(found));
    }
  }
  if (group_shared != nullptr) {
    *group_shared = *group_shared || look.group_shared;
  }
}

bool end_whole_tree(pid_t leader, const TreeMark& mark, std::vector<ProcessEntry>& noted) {
  bool shared = false;
  note_tree(leader, mark, noted, &shared);
  // One signal to the group reaches a member it is forking at that moment
  // too; where the group holds something of the user's, each member is
  // signalled on its own and the looks catch what they start meanwhile.
  const bool group_stopped = leader > 0 && !shared && ::kill(-leader, SIGSTOP) == 0;
  if (leader > 0 && !group_stopped) {
    ::kill(leader, SIGSTOP);
  }
  std::size_t stopped = 0;
  for (int look = 0; look < TREE_LOOKS; ++look) {
    if (look > 0) {
      note_tree(leader, mark, noted, &shared);
      if (stopped == noted.size()) {
        break;
      }
    }
    for (; stopped < noted.size(); ++stopped) {
      signal_same_process(noted[stopped], SIGSTOP);
    }
  }
  // Newer and deeper processes first: each stopped one keeps a stopped parent
  // that leads to it, should this be cut short.
  for (auto member = noted.rbegin(); member != noted.rend(); ++member) {
    signal_same_process(*member, SIGKILL);
  }
  bool ended = false;
  if (leader > 0) {
    ended = shared ? ::kill(leader, SIGKILL) == 0 : ::kill(-leader, SIGKILL) == 0;
    if (shared && group_stopped) {
      // An opener in the group, found only after the group was stopped.
      ::kill(-leader, SIGCONT);
    }
  }
  return ended;
}

} // namespace zv::posix
