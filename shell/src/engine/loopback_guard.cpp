#include "engine/loopback_guard.h"

#include "platform/socket.h"

namespace zv {

// The early look and the start may ask at the same moment: the bind is made
// under the lock, for a second one would fail on our own hold and take it
// for a stranger's.
bool hold_ipv6_loopback(Shell& shell) {
  std::lock_guard lock(shell.mutex);
  if (shell.ipv6_loopback_lent) {
    return false;
  }
  if (shell.ipv6_loopback) {
    return true;
  }
  std::optional<Ipv6LoopbackHold> hold;
  const auto outcome = Ipv6LoopbackHold::try_hold(shell.tuning.port, hold);
  shell.ipv6_loopback = std::move(hold);
  return outcome != Ipv6LoopbackHold::Outcome::taken;
}

bool ipv6_loopback_ours(Shell& shell) {
  return hold_ipv6_loopback(shell) || one_program_at_both_loopbacks(shell.tuning.port);
}

LentIpv6Loopback::LentIpv6Loopback(Shell& shell) : shell_(shell) {
  std::lock_guard lock(shell_.mutex);
  shell_.ipv6_loopback.reset();
  shell_.ipv6_loopback_lent = true;
}

LentIpv6Loopback::~LentIpv6Loopback() {
  std::lock_guard lock(shell_.mutex);
  shell_.ipv6_loopback_lent = false;
}

} // namespace zv
