/*
 * Checks when the user is asked about a page that has stopped responding. Each report is fed to a
 * PageRecovery together with a made-up time, so spans of a minute or more are tested without
 * waiting. Reports no more than 15 seconds apart form one spell, and the question comes once, with
 * the first report at least 30 seconds after the spell began.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/page_recovery.h"

namespace zv {
namespace {

using Clock = PageRecovery::Clock;
constexpr auto W = PageHangAction::wait;
constexpr auto A = PageHangAction::ask;

// The cast is needed because a duration in fractional seconds does not convert by itself to the
// clock's whole ticks.
Clock::time_point at(Clock::time_point start, double seconds) {
  return start +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// With the product's timing: the runtime's reports, in seconds after the
// first, and what each one is answered with.
TEST(PageHang, OnlyAPageThatStaysUnresponsiveIsAskedAbout) {
  // reports and expected run in parallel, one action for each report. In the case with 35.1, the
  // gap from 20 is 15.1 seconds, so a new spell starts there; 55 is only 19.9 seconds into it, and
  // 65.2 is 30.1, which brings the question.
  struct Timeline {
    const char* what;
    std::vector<double> reports;
    std::vector<PageHangAction> expected;
  };
  const Timeline timelines[] = {
      {"one report", {0}, {W}},
      {"busy for twenty-five seconds", {0, 5, 10, 15, 20, 25}, {W, W, W, W, W, W}},
      {"unresponsive for thirty", {0, 5, 10, 15, 20, 25, 30}, {W, W, W, W, W, W, A}},
      {"just short of thirty", {0, 10, 20, 29.9}, {W, W, W, W}},
      {"asked once a spell", {0, 10, 20, 30, 35, 40, 45}, {W, W, W, A, W, W, W}},
      {"reports up to the gap apart are one spell", {0, 15, 30}, {W, W, A}},
      {"a longer silence: it answered in between",
       {0, 10, 20, 35.1, 45, 55, 65.2},
       {W, W, W, W, W, W, A}},
      {"a new spell is asked about again",
       {0, 10, 20, 30, 50, 60, 70, 80},
       {W, W, W, A, W, W, W, A}},
  };
  for (const auto& timeline : timelines) {
    SCOPED_TRACE(timeline.what);
    PageRecovery recovery;
    const auto start = Clock::now();
    std::vector<PageHangAction> actions;
    for (const double seconds : timeline.reports) {
      actions.push_back(page_unresponsive(recovery, at(start, seconds)));
    }
    EXPECT_EQ(actions, timeline.expected);
  }
}

// What ends a spell, and what the user's Wait does.
TEST(PageHang, WaitingAsksAgainLaterAndAnotherTryOrAnEndStartsAfresh) {
  struct Case {
    const char* what;
    std::function<void(PageRecovery&, Clock::time_point)> after_asking;
    std::vector<double> reports;
    std::vector<PageHangAction> expected;
  };
  const Case cases[] = {
      {"the user waits: asked again a full limit later",
       [](PageRecovery& r, Clock::time_point now) { page_keep_waiting(r, now); },
       {35, 45, 55, 60.9, 61},
       {W, W, W, W, A}},
      {"the user reloads",
       [](PageRecovery& r, Clock::time_point) { page_try_again(r); },
       {35, 45, 55, 64.9, 65},
       {W, W, W, W, A}},
      {"the page's process ended",
       [](PageRecovery& r, Clock::time_point now) { page_process_ended(r, now); },
       {35, 45, 55, 64.9, 65},
       {W, W, W, W, A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageRecovery recovery;
    const auto start = Clock::now();
    for (const double seconds : {0.0, 10.0, 20.0}) {
      page_unresponsive(recovery, at(start, seconds));
    }
    // The rest of the case presumes that the question has been asked, so the test stops here if it
    // was not.
    ASSERT_EQ(page_unresponsive(recovery, at(start, 30)), A);
    c.after_asking(recovery, at(start, 31));
    std::vector<PageHangAction> actions;
    for (const double seconds : c.reports) {
      actions.push_back(page_unresponsive(recovery, at(start, seconds)));
    }
    EXPECT_EQ(actions, c.expected);
  }
}

} // namespace
} // namespace zv
