// Zorvane Desktop: finds, starts, watches and finally stops the engine.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>
#include <thread>

#include "engine/launch.h"
#include "engine/stop.h"
#include "engine/watchdog.h"
#include "platform/headless/toolkit.h"

namespace {

// SIGINT and SIGTERM ask for exit 0 like Quit does, so the engine is stopped.
void forward_exit_signals(zv::Toolkit& app) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  std::thread([&app, signals] {
    int received = 0;
    sigwait(&signals, &received);
    app.request_exit(0);
  }).detach();
}

} // namespace

int main() {
  // Blocked here, before any thread exists, so every thread inherits the mask
  // and only the waiting thread takes the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto shell = std::make_shared<zv::Shell>();
  zv::HeadlessToolkit app(shell);
  try {
    forward_exit_signals(app);
    std::thread([&app, shell] { zv::start_engine(app, shell); }).detach();
    std::thread([&app, shell] { zv::watchdog(app, shell); }).detach();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error while starting Zorvane Desktop: %s\n", error.what());
    return EXIT_FAILURE;
  }
  const int code = app.wait_for_exit();
  zv::on_run_event(app, zv::RunEvent::exit);
  std::_Exit(code);
}
