#include "platform/posix/tree_keeper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/process_tree.h"

namespace zv::posix {
namespace {

[[noreturn]] void keep(int program_alive, const std::string& prefix) {
  // Out of the program's group and deaf to its terminal: a Ctrl+C or a
  // closed terminal is the program's to handle, with its polite stop, and
  // the keeper must be there should that stop be cut short. A session's end
  // finds it gone a moment after the program.
  ::setpgid(0, 0);
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGPIPE}) {
    std::signal(signal, SIG_IGN);
  }
  ::prctl(PR_SET_NAME, "zorvane-keeper");
  // Holds no folder, and none of what the program was given: a pipe read
  // to its end by whoever started the program ends with the program.
  if (::chdir("/") != 0) {
    // Any folder will do to wait in.
  }
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int standard = 0; standard <= 2; ++standard) {
    if (null >= 0) {
      ::dup2(null, standard);
    }
  }
  if (program_alive > 3) {
    ::close_range(3, static_cast<unsigned>(program_alive) - 1, 0);
  }
  ::close_range(static_cast<unsigned>(program_alive) + 1, ~0U, 0);

  // Nothing is ever written: the read returns when the program's end closes
  // the pipe's other end.
  char byte = 0;
  while (::read(program_alive, &byte, 1) < 0 && errno == EINTR) {
  }
  std::vector<ProcessEntry> noted;
  end_whole_tree(-1, TreeMark{prefix, true}, noted);
  ::_exit(EXIT_SUCCESS); // a copy of the program: none of its exit work is ours to run
}

} // namespace

void start_tree_keeper() {
  // The program's marks name it alone; one it inherited from whatever
  // started it is not passed on.
  ::unsetenv(std::string(TREE_MARK_VARIABLE).c_str());
  const std::string prefix = own_tree_mark_prefix();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return;
  }
  const pid_t keeper = ::fork();
  if (keeper == 0) {
    ::close(ends[1]);
    keep(ends[0], prefix);
  }
  ::close(ends[0]);
  if (keeper < 0) {
    ::close(ends[1]);
  }
  // Otherwise the writing end stays open, unwritten, until the program ends;
  // close-on-exec keeps it out of every child.
}

} // namespace zv::posix
