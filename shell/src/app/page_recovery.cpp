/*
 * Chooses between reloading and giving up from a sliding list of recent reload times.
 */
#include "app/page_recovery.h"

namespace zv {

PageEndAction page_process_ended(PageRecovery& recovery, PageRecovery::Clock::time_point now) {
  if (recovery.given_up) {
    return PageEndAction::still_left;
  }
  std::erase_if(recovery.reloaded, [&](PageRecovery::Clock::time_point end) {
    return now - end >= PAGE_RELOAD_WINDOW;
  });
  // Ends at 0, 10 and 20 seconds are reloaded and one at 30 gives up; at 60 the first would have
  // expired.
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
}

} // namespace zv
