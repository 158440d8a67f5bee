/*
 * Decides what to do when a page's process ends or the page hangs; the caller passes the time in
 * and carries out the answer. All state lives in PageRecovery.
 */
#include "app/page_recovery.h"

namespace zv {

PageEndAction page_process_ended(PageRecovery& recovery, PageRecovery::Clock::time_point now) {
  // A page whose process ended is no longer one that hangs.
  recovery.hung_since.reset();
  recovery.asked = false;
  if (recovery.given_up) {
    return PageEndAction::still_left;
  }
  // Old ends go first, so that only recent ones count: ends at 0, 10 and 20 s are reloaded and one
  // at 30 s gives up, but one at 60 s is reloaded.
  std::erase_if(recovery.reloaded, [&](PageRecovery::Clock::time_point end) {
    return now - end >= PAGE_RELOAD_WINDOW;
  });
  if (recovery.reloaded.size() >= PAGE_RELOAD_LIMIT) {
    recovery.given_up = true;
    recovery.reloaded.clear();
    return PageEndAction::give_up;
  }
  recovery.reloaded.push_back(now);
  return PageEndAction::reload;
}

void page_try_again(PageRecovery& recovery) {
  recovery.given_up = false;
  recovery.reloaded.clear();
  recovery.hung_since.reset();
  recovery.asked = false;
}

PageHangAction page_unresponsive(PageRecovery& recovery, PageRecovery::Clock::time_point now) {
  if (!recovery.hung_since || now - recovery.last_hung > recovery.hang.gap) {
    recovery.hung_since = now;
    recovery.asked = false;
  }
  recovery.last_hung = now;
  if (recovery.asked || now - *recovery.hung_since < recovery.hang.limit) {
    return PageHangAction::wait;
  }
  recovery.asked = true;
  return PageHangAction::ask;
}

void page_keep_waiting(PageRecovery& recovery, PageRecovery::Clock::time_point now) {
  // last_hung moves too, or the next report could seem to follow a gap.
  recovery.hung_since = now;
  recovery.last_hung = now;
  recovery.asked = false;
}

} // namespace zv
