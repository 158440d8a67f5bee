// Zorvane Desktop: finds, starts, shows, watches and finally stops the engine.

#include <csignal>

#include "desktop/gtk/desktop.h"
#include "desktop/gtk/startup_trace.h"
#include "platform/posix/tree_keeper.h"

int main(int, char** argv) {
  zv::gtk::startup_stamp("main");
  // First, while the program is one thread: a fork is safe only then.
  zv::posix::start_tree_keeper();
  // A closed engine connection must not end the shell.
  std::signal(SIGPIPE, SIG_IGN);
  zv::gtk::run_desktop(argv[0]);
}
