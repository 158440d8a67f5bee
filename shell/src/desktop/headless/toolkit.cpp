/*
 * Hands the code of a requested exit to the thread waiting in wait_for_exit.
 */
#include "desktop/headless/toolkit.h"

namespace zv {

void HeadlessToolkit::request_exit(int code) {
  static_cast<void>(exit_.claim(code));
}

int HeadlessToolkit::wait_for_exit() {
  return exit_.wait();
}

} // namespace zv
