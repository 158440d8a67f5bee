/*
 * Opens real listeners on the loopback addresses and checks when one_program_at_both_loopbacks
 * takes them for a single program. What is expected depends on whether the system names the owner
 * of a listener, which the first block finds out and the later ones rely on.
 */
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <optional>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "support.h"

namespace zv {
namespace {

// A listening socket of this process, closed on destruction.
class Listener {
public:
  // A failure to bind or listen is kept in listening_ rather than reported, so a test can choose
  // between failing and skipping.
  Listener(int family, std::uint16_t port, bool dual_stack = false) {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    int bound = -1;
    if (family == AF_INET) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = ::htons(port);
      address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
      bound = ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
      const DWORD only_v6 = dual_stack ? 0 : 1;
      ::setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only_v6),
                   sizeof only_v6);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = ::htons(port);
      address.sin6_addr = dual_stack ? in6addr_any : in6addr_loopback;
      bound = ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    listening_ = bound == 0 && ::listen(socket_, 4) == 0;
  }
  ~Listener() { ::closesocket(socket_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool listening() const { return listening_; }

private:
  SOCKET socket_ = INVALID_SOCKET;
  bool listening_ = false;
};

// Whether the system's table names the process listening at 127.0.0.1 at
// the port: Windows does; wine gives every listener the owner 0.
bool owners_named(std::uint16_t port) {
  // The first call has no buffer and only learns the size; the extra 1024 bytes leave room for
  // listeners that appear before the second.
  ULONG size = 0;
  ::GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  std::vector<unsigned char> buffer(size + 1024);
  size = static_cast<ULONG>(buffer.size());
  if (::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                            0) != NO_ERROR) {
    return false;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    // The table keeps the port in network byte order: 47310 is 0xB8CE and is stored as 0xCEB8,
    // hence the swap.
    if (::ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) {
      return table->table[i].dwOwningPid != 0;
    }
  }
  return false;
}

// Whether [::1] belongs to the program at 127.0.0.1: what the window finds
// at "localhost" must be what the probe checked.
TEST(Listeners, TheIpv6LoopbackCountsOnlyWhenTheProgramAt127HasItToo) {
  // Each block takes the next port, 47310 to 47312, so none meets a socket of another.
  constexpr std::uint16_t base = 47310;
  bool named = false;
  {
    const Listener v4(AF_INET, base);
    ASSERT_TRUE(v4.listening());
    // Read while the IPv4 listener is open, since the table lists only live ones.
    named = owners_named(base);
    EXPECT_FALSE(one_program_at_both_loopbacks(base)) << "nothing at [::1]";
    const Listener v6(AF_INET6, base);
    if (!v6.listening()) {
      GTEST_SKIP() << "no IPv6 loopback here";
    }
    EXPECT_EQ(one_program_at_both_loopbacks(base), named) << "both in this process";
  }
  {
    // One socket serves both loopbacks here, so no separate IPv4 listener is opened.
    const Listener every(AF_INET6, base + 1, true);
    ASSERT_TRUE(every.listening());
    EXPECT_EQ(one_program_at_both_loopbacks(base + 1), named) << "one dual-stack socket";
  }
  {
    const Listener v4(AF_INET, base + 2);
    ASSERT_TRUE(v4.listening());
    const wtest::TempDir dir;
    const auto ready = dir / L"listen6.ready";
    SpawnRequest request;
    request.program = wtest::helper_program();
    request.args = {"listen6", std::to_string(base + 2), ready.string()};
    auto stranger = spawn_process(request);
    ASSERT_TRUE(stranger);
    // The helper writes this file only once it listens; probing earlier could find [::1] empty and
    // pass for the wrong reason.
    ASSERT_TRUE(wtest::eventually([&] { return std::filesystem::exists(ready); }));
    EXPECT_FALSE(one_program_at_both_loopbacks(base + 2)) << "another program at [::1]";
    stranger->end_tree();
    stranger->wait(std::chrono::seconds(5));
  }
  // Comes last so that the checks above have run before the test is marked as skipped.
  if (!named) {
    GTEST_SKIP() << "the system names no owner of a listener (wine): an engine at every "
                    "address is not told from a stranger here, and counts as one";
  }
}

} // namespace
} // namespace zv
