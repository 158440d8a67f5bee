#pragma once
// When the page's own process ends by itself (a crash, or the system taking
// its memory back), the window loads the page again. A page whose process
// keeps ending (a graphics stack that cannot start it, a page that always
// crashes it) would otherwise be started again and again for good: both cores
// busy and an empty window. After a few ends in a short time the window stops
// reloading and says so, until the user asks for another try.

#include <chrono>
#include <string_view>
#include <vector>

namespace zv {

constexpr unsigned PAGE_RELOAD_LIMIT = 3;
constexpr std::chrono::seconds PAGE_RELOAD_WINDOW{60};

constexpr std::string_view PAGE_STOPPED_TEXT = "This page keeps stopping unexpectedly.";
constexpr std::string_view PAGE_TRY_AGAIN_TEXT = "Try again";

// `give_up` once, when the page is first left; `still_left` for every end after.
enum class PageEndAction { reload, give_up, still_left };

// UI thread only; one per web view.
struct PageRecovery {
  using Clock = std::chrono::steady_clock;
  // When each end that was answered with a reload happened; only those within
  // the last PAGE_RELOAD_WINDOW are kept, so a page that dies now and then,
  // never four times within a minute, is always reloaded. (The clock stands
  // still while the machine sleeps: ends on either side of a sleep count as
  // close together.)
  std::vector<Clock::time_point> reloaded;
  bool given_up = false;
};

// The page's process ended by itself at `now`: load the page again, or leave
// it and show the message. Once given up, every later end is left too,
// without another message.
PageEndAction page_process_ended(PageRecovery& recovery, PageRecovery::Clock::time_point now);

// Another try, the user's or a new page the shell asks for: the next ends
// are reloaded again.
void page_try_again(PageRecovery& recovery);

} // namespace zv
