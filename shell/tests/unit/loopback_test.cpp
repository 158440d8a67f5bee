/*
 * Runs the probe and quit exchanges over real loopback connections against a small server that
 * gives scripted replies. Most tests start a server, point a Tuning at its port through quick(),
 * run one exchange and compare the verdict. The last two disturb the exchange itself, with signals
 * and with a very slow peer, to check that waiting neither ends early nor goes on without limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <thread>

#include "engine/loopback.h"
#include "support/loopback_server.h"

namespace zv {
namespace {

using test::engine_reply;
using test::LoopbackServer;
using test::Reply;

// The receive limits are cut to 300 ms so that cases with a silent server finish quickly; the
// other settings keep their defaults.
Tuning quick(std::uint16_t port) {
  Tuning tuning;
  tuning.port = port;
  tuning.probe_receive = milliseconds(300);
  tuning.quit_receive = milliseconds(300);
  return tuning;
}

TEST(Probe, ExactRequest) {
  EXPECT_EQ(probe_request(4395),
            "GET / HTTP/1.0\r\nHost: localhost:4395\r\nConnection: close\r\n\r\n");
}

// A reply counts as the engine's when its first line carries the 200 and zv-version occurs in the
// part that is read. The marker is matched by exact case and may even sit in the body.
TEST(Probe, JudgesReplies) {
  // The text before the padding takes 24 bytes and the line break after it 2, so the marker starts
  // at byte 9026 here, beyond 8192. In the next reply it starts at 8126 and ends before that
  // limit.
  const std::string marker_far_out =
      "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(9000, 'p') + "\r\nzv-version: 1\r\n\r\n";
  const std::string marker_just_in =
      "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(8100, 'p') + "\r\nzv-version: 1\r\n\r\n";
  const struct {
    const char* name;
    Reply reply;
    bool engine;
  } cases[] = {
      {"engine", {engine_reply(200)}, true},
      {"http/1.0 engine", {"HTTP/1.0 200 OK\r\nzv-version: 1\r\n\r\n"}, true},
      {"no marker", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, false},
      {"marker in body", {"HTTP/1.1 200 OK\r\n\r\nsee zv-version"}, true},
      {"marker in other case", {"HTTP/1.1 200 OK\r\nZV-Version: 1\r\n\r\n"}, false},
      {"503 with marker", {engine_reply(503)}, false},
      {"200 only past first line",
       {"HTTP/1.1 302 Found\r\nX: 200\r\nzv-version: 1\r\n\r\n"},
       false},
      {"not http", {"SSH-2.0-OpenSSH 200 zv-version\r\n"}, false},
      {"short", {"HTTP/1."}, false},
      {"nothing", {""}, false},
      {"keeps connection open", {engine_reply(200), true}, true},
      {"never answers", {"", false, true}, false},
      {"marker past 8 KiB", {marker_far_out}, false},
      {"marker within the crossing read", {marker_just_in}, true},
  };
  for (const auto& c : cases) {
    // The handler refers to the loop's current case, which is fine because the server is destroyed
    // before the loop moves on.
    LoopbackServer server([&](std::size_t) { return c.reply; });
    EXPECT_EQ(probe_engine(quick(server.port())), c.engine) << c.name;
  }
}

// A refused connection is an ordinary "no" for both exchanges.
TEST(Probe, NothingListening) {
  EXPECT_FALSE(probe_engine(quick(test::free_port())));
  EXPECT_FALSE(request_quit(quick(test::free_port())));
}

TEST(Quit, ExactRequestWithMarker) {
  LoopbackServer server([](std::size_t) { return Reply{"HTTP/1.1 200 OK\r\n\r\n"}; });
  EXPECT_TRUE(request_quit(quick(server.port())));
  ASSERT_EQ(server.requests().size(), 1U);
  const std::string expected =
      "POST /bridge/quit HTTP/1.0\r\nHost: localhost:" + std::to_string(server.port()) +
      "\r\nx-zorvane: zorvane-desktop\r\nContent-Type: "
      "application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n";
  // The server stops reading at the blank line; the body follows it.
  EXPECT_EQ(server.requests().front().substr(0, expected.size()), expected);
}

// Judged more loosely than the probe: a 200 in a later header line, at byte 28 in the 202 case, is
// enough. At least 13 bytes must arrive, so "HTTP/1.0 200" without the following space fails.
TEST(Quit, JudgesAcknowledgements) {
  const struct {
    const char* name;
    Reply reply;
    bool acknowledged;
  } cases[] = {
      {"ok", {"HTTP/1.1 200 OK\r\n\r\n"}, true},
      {"thirteen bytes", {"HTTP/1.0 200 "}, true},
      {"twelve bytes", {"HTTP/1.0 200"}, false},
      {"forbidden", {"HTTP/1.1 403 Forbidden\r\n\r\n"}, false},
      {"200 anywhere in the first 64 bytes", {"HTTP/1.1 202 Accepted\r\nX-Y: 200\r\n\r\n"}, true},
      {"silent", {"", false, true}, false},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](std::size_t) { return c.reply; });
    EXPECT_EQ(request_quit(quick(server.port())), c.acknowledged) << c.name;
  }
}

// Signals reach the thread that waits for the engine (a web process of the
// program ending at quit, say); the answer is still waited for.
TEST(Exchanges, SignalsWhileWaitingAreNoAnswer) {
  // Zeroed flags leave restarting off, so an interrupted blocking call fails with EINTR and the
  // exchange has to resume waiting itself. The empty handler is needed because SIGUSR1 would
  // otherwise end the process.
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0); // no SA_RESTART
  const struct {
    const char* name;
    std::string reply;
    std::function<bool(const Tuning&)> exchange;
  } cases[] = {
      {"quit", "HTTP/1.1 200 OK\r\n\r\n", [](const Tuning& t) { return request_quit(t); }},
      {"probe", engine_reply(200), [](const Tuning& t) { return probe_engine(t); }},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](std::size_t) {
      // With a signal about every 20 ms, this delay puts roughly fifteen interruptions into the
      // wait.
      std::this_thread::sleep_for(milliseconds(300));
      return Reply{c.reply};
    });
    Tuning tuning = quick(server.port());
    // The 300 ms from quick() would run out during the server's delay, so the limits are raised
    // well above it.
    tuning.probe_receive = tuning.quit_receive = milliseconds(2000);
    std::atomic<bool> done = false;
    // Taken here because inside the lambda it would name the interrupting thread.
    const pthread_t waiter = pthread_self();
    std::thread interrupter([&] {
      while (!done) {
        pthread_kill(waiter, SIGUSR1);
        std::this_thread::sleep_for(milliseconds(20));
      }
    });
    // A fatal assertion would return before the join, and destroying a joinable thread terminates
    // the program.
    EXPECT_TRUE(c.exchange(tuning)) << c.name;
    done = true;
    // Joining before the old handler is restored ensures that no signal is sent once SIGUSR1 has
    // its former action again.
    interrupter.join();
  }
  sigaction(SIGUSR1, &before, nullptr);
}

// A peer that sends a byte now and then, each one inside the read limit:
// every read succeeds, yet the exchange still ends within its bound.
TEST(Exchanges, ATricklingPeerCannotHoldThemPastTheirBound) {
  using Clock = std::chrono::steady_clock;
  constexpr auto slack = milliseconds(1500);
  // Its marker would arrive only after about eight seconds.
  const std::string reply =
      "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(200, 'p') + "\r\nzv-version: 1\r\n\r\n";
  // One byte every 40 ms stays far below the 300 ms receive limit, so a limit on single reads
  // alone would never trigger.
  LoopbackServer server([&](std::size_t) { return Reply{reply, false, false, milliseconds(40)}; });
  const Tuning tuning = quick(server.port());
  auto began = Clock::now();
  EXPECT_FALSE(probe_engine(tuning));
  EXPECT_LT(Clock::now() - began, probe_bound(tuning) + slack);
  began = Clock::now();
  EXPECT_FALSE(request_quit(tuning));
  EXPECT_LT(Clock::now() - began, quit_bound(tuning) + slack);
  // One connection for each exchange: running out of time does not lead to another attempt.
  EXPECT_EQ(server.connections(), 2U);
}

} // namespace
} // namespace zv
