#pragma once
// The window asks for the engine as "localhost", which a web view may try at
// [::1] before 127.0.0.1, where the probe looks. Whatever answers at [::1]
// must therefore be the program the probe checked: either the shell holds
// the engine port there itself, bound and never listened on, which leaves
// the window nowhere to go but 127.0.0.1, or the program listening at
// 127.0.0.1 has it at [::1] too (an engine listening on every address, as
// Node's listen does without a host). Answering as the engine is no proof:
// any program can say what the engine says. A machine without IPv6 has
// nothing to hold. Each call takes the Shell lock briefly; none waits under
// it.

#include "engine/shell.h"

namespace zv {

// Holds the port at [::1] unless it is held already; false when another
// program has it there, and while our own engine is being started.
bool hold_ipv6_loopback(Shell& shell);

// Whether what the window finds at [::1] is ours: held, or the program that
// listens at 127.0.0.1.
bool ipv6_loopback_ours(Shell& shell);

// The hold let go while our own engine starts, for an engine listening on
// every address could not listen beside it; the start judges [::1] again
// once the engine answers. Taken back on every way out.
class LentIpv6Loopback {
public:
  explicit LentIpv6Loopback(Shell& shell);
  ~LentIpv6Loopback();
  LentIpv6Loopback(const LentIpv6Loopback&) = delete;
  LentIpv6Loopback& operator=(const LentIpv6Loopback&) = delete;

private:
  Shell& shell_;
};

} // namespace zv
