/*
 * Checks how often a page whose process keeps ending is loaded again before it is left alone. The
 * times are passed in, so an hour's timeline runs without waiting; a PageRecovery holds what is
 * remembered between calls.
 */
#include <gtest/gtest.h>

#include "app/page_recovery.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using Clock = PageRecovery::Clock;
constexpr auto R = PageEndAction::reload;
constexpr auto G = PageEndAction::give_up;
constexpr auto S = PageEndAction::still_left;

struct Timeline {
  const char* what;
  // Seconds after the first end at which the page's process ends.
  std::vector<double> ends;
  std::vector<PageEndAction> expected;
};

// Up to three ends within a minute are reloaded and the fourth gives up. With ends at 0, 1, 2 and
// 60 the first is exactly a minute old and no longer counts, leaving three; at 59.9 it still
// counts, making four. After giving up, the passing of time alone changes nothing.
TEST(PageRecovery, ReloadsUntilThePageKeepsStopping) {
  const Timeline timelines[] = {
      {"one crash", {0}, {R}},
      {"three in a row are reloaded", {0, 0.1, 0.2}, {R, R, R}},
      {"the fourth within a minute is left", {0, 0.1, 0.2, 0.3}, {R, R, R, G}},
      {"a graphics stack that never starts the page", {0, .1, .2, .3, .4, .5}, {R, R, R, G, S, S}},
      {"ends spread out are each reloaded", {0, 25, 50, 75, 100, 125}, {R, R, R, R, R, R}},
      {"the first end leaves the window exactly a minute later", {0, 1, 2, 60}, {R, R, R, R}},
      {"just inside the minute", {0, 1, 2, 59.9}, {R, R, R, G}},
      {"once left, a quiet hour later is still left", {0, 1, 2, 3, 3603}, {R, R, R, G, S}},
  };
  for (const auto& timeline : timelines) {
    SCOPED_TRACE(timeline.what);
    PageRecovery recovery;
    const auto start = Clock::now();
    std::vector<PageEndAction> actions;
    for (const double at : timeline.ends) {
      // Seconds held in a double do not convert implicitly to a clock's whole ticks, hence the
      // cast.
      actions.push_back(page_process_ended(
          recovery,
          start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at))));
    }
    EXPECT_EQ(actions, timeline.expected);
  }
}

TEST(PageRecovery, TryAgainGivesTheFullAllowanceBack) {
  PageRecovery recovery;
  auto now = Clock::now();
  for (int i = 0; i < 4; ++i) {
    page_process_ended(recovery, now += 10ms);
  }
  ASSERT_TRUE(recovery.given_up);
  // Has to forget the counted ends as well as the flag: time moves on by only 10 ms a step, so
  // with the old four still counted the next end would give up at once.
  page_try_again(recovery);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(page_process_ended(recovery, now += 10ms), R) << i;
  }
  EXPECT_EQ(page_process_ended(recovery, now += 10ms), G);
}

} // namespace
} // namespace zv
