#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/exit_request.h"

namespace zv {
namespace {

// A second quit, whether from the tray, a signal or the end of the session,
// neither ends the loop again nor changes the code the program ends with.
TEST(ExitRequest, TheFirstRequestAloneDecides) {
  ExitRequest exit;
  EXPECT_EQ(exit.code(), 0);
  EXPECT_TRUE(exit.claim(3));
  EXPECT_FALSE(exit.claim(0));
  EXPECT_FALSE(exit.claim(3));
  EXPECT_EQ(exit.code(), 3);
  EXPECT_EQ(exit.wait(), 3);
}

// Requests from many threads at once: exactly one is the program's, and a
// thread waiting for it wakes with that one's code.
TEST(ExitRequest, RequestsFromManyThreadsClaimItOnce) {
  ExitRequest exit;
  std::atomic<int> woken_with = -1;
  std::thread waiter([&] { woken_with = exit.wait(); });
  std::atomic<int> claims = 0;
  std::atomic<int> winner = -1;
  std::vector<std::thread> quitters;
  for (int code = 1; code <= 8; ++code) {
    quitters.emplace_back([&, code] {
      if (exit.claim(code)) {
        ++claims;
        winner = code;
      }
    });
  }
  for (auto& quitter : quitters) {
    quitter.join();
  }
  waiter.join();
  EXPECT_EQ(claims, 1);
  EXPECT_EQ(exit.code(), winner);
  EXPECT_EQ(woken_with, winner);
}

} // namespace
} // namespace zv
