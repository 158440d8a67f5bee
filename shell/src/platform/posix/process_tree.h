#pragma once
// Which processes make up a tree the shell started, and how a tree is ended.
//
// A tree is its leader's process group, everything below it through parent
// links, and every process that carries the tree's mark: a variable each
// started program gets in its environment, which its descendants inherit
// whatever becomes of their parents, so a helper orphaned by a crashed
// engine is still known as the engine's. What the tree handed to the
// desktop's opener (xdg-open and kin, and the applications they launch) is
// the user's, not the tree's, and is never ended with it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/process_table.h"

namespace zv::posix {

// The environment variable that carries a tree's mark.
inline constexpr std::string_view TREE_MARK_VARIABLE = "ZORVANE_DESKTOP_TREE";

// This program's marks all begin with this text, which names the running
// program for good (its pid and start time); each tree adds a number.
std::string own_tree_mark_prefix();

// A mark no tree of this program has had before.
std::string new_tree_mark();

// Which marks a look counts: exactly one, or every one that begins so.
struct TreeMark {
  std::string text;
  bool prefix = false;
};

struct TreeLook {
  // The tree's processes at the moment of the look, the leader left out,
  // parents before their children.
  std::vector<ProcessEntry> members;
  // A process handed to the desktop shares the leader's group, so the group
  // may be signalled only one member at a time.
  bool group_shared = false;
};

// The tree of `leader` (none when not positive) and of `mark`, at the moment
// of the call, with what was `found_before` and still runs.
TreeLook look_at_tree(pid_t leader, const TreeMark& mark,
                      const std::vector<ProcessEntry>& found_before);

// Whether the process is an opener of the desktop, or an application one
// launched: the user's own, whoever asked for it.
bool handed_to_desktop(const ProcessEntry& entry);

// Stops the whole tree, looking again until no newcomer appears, then kills
// it, children before their parents, so that a caller cut short at any point
// leaves every stopped process below one still to be found. `noted` gains
// what the looks found. True when the leader (or its group) was signalled.
bool end_whole_tree(pid_t leader, const TreeMark& mark, std::vector<ProcessEntry>& noted);

// Adds to `noted` what the tree holds now that it does not hold yet.
void note_tree(pid_t leader, const TreeMark& mark, std::vector<ProcessEntry>& noted,
               bool* group_shared = nullptr);

} // namespace zv::posix
