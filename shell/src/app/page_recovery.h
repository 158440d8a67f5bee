#pragma once
// When the page's own process ends by itself (a crash, or the system taking
// its memory back), the window loads the page again. A page whose process
// keeps ending (a graphics stack that cannot start it, a page that always
// crashes it) would otherwise be started again and again for good: both cores
// busy and an empty window. After a few ends in a short time the window stops
// reloading and says so, until the user asks for another try.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace zv {

constexpr unsigned PAGE_RELOAD_LIMIT = 3;
constexpr std::chrono::seconds PAGE_RELOAD_WINDOW{60};

constexpr std::string_view PAGE_STOPPED_TEXT = "This page keeps stopping unexpectedly.";
constexpr std::string_view PAGE_TRY_AGAIN_TEXT = "Try again";

// The runtime reports a busy page as unresponsive again and again, every few
// seconds, for as long as it stays so. A busy page is not a dead one: it may
// be working (a first start migrating data, a large import), and a reload
// loses what it holds. Only a page that has stayed unresponsive for `limit`
// is asked about, and the user decides. 30 s is some six of the runtime's
// reports, far past any honest busy spell of the engine's page, and short
// enough that a page that truly hangs is not left for minutes. Reports more
// than `gap` apart mean the page answered in between: a new spell begins.
// Tests shorten both.
struct PageHangTiming {
  std::chrono::milliseconds limit{30'000};
  std::chrono::milliseconds gap{15'000};
};

constexpr std::string_view PAGE_HUNG_TEXT =
    "This page isn't responding. Reload it? What it hasn't saved is lost. Choose No to wait.";

// `give_up` once, when the page is first left; `still_left` for every end after.
enum class PageEndAction { reload, give_up, still_left };

// `ask` once per spell that lasts `limit`; `wait` for every other report.
enum class PageHangAction { wait, ask };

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

  PageHangTiming hang;
  // When the current spell of unresponsiveness began, and its latest report.
  std::optional<Clock::time_point> hung_since;
  Clock::time_point last_hung;
  bool asked = false;
};

// The page's process ended by itself at `now`: load the page again, or leave
// it and show the message. Once given up, every later end is left too,
// without another message.
PageEndAction page_process_ended(PageRecovery& recovery, PageRecovery::Clock::time_point now);

// Another try, the user's or a new page the shell asks for: the next ends
// are reloaded again, and a spell of unresponsiveness is over.
void page_try_again(PageRecovery& recovery);

// The runtime reported the page unresponsive at `now`.
PageHangAction page_unresponsive(PageRecovery& recovery, PageRecovery::Clock::time_point now);

// The user chose to wait: asked again once the page has stayed unresponsive
// for another `limit` from `now`.
void page_keep_waiting(PageRecovery& recovery, PageRecovery::Clock::time_point now);

} // namespace zv
