// Who listens on the loopback addresses, from the system's TCP tables with
// the owning process of each listener.

#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace zv {
namespace {

// The table of listeners of one address family, with their processes.
template <typename Table> std::vector<unsigned char> listeners(ULONG family) {
  std::vector<unsigned char> buffer;
  ULONG size = 0;
  // Read again while listeners come faster than the buffer grows.
  for (int attempt = 0; attempt < 4; ++attempt) {
    buffer.resize(size);
    const DWORD result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size,
                                               FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) {
      return buffer.size() >= sizeof(Table) ? buffer : std::vector<unsigned char>{};
    }
    if (result != ERROR_INSUFFICIENT_BUFFER) {
      break;
    }
  }
  return {};
}

struct Owners {
  DWORD own = 0; // listening at the loopback address itself
  DWORD any = 0; // listening at every address
};

// Who listens at the port in one family's table: at the address `is_own`
// picks, and at the address `is_any` picks.
template <typename Table, typename IsOwn, typename IsAny>
Owners owners_in(ULONG family, std::uint16_t port, IsOwn is_own, IsAny is_any) {
  Owners owners;
  const auto buffer = listeners<Table>(family);
  if (buffer.empty()) {
    return owners;
  }
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) {
      continue;
    }
    if (is_own(row)) {
      owners.own = row.dwOwningPid;
    } else if (is_any(row)) {
      owners.any = row.dwOwningPid;
    }
  }
  return owners;
}

template <typename Row> bool address_is(const Row& row, const in6_addr& address) {
  return std::memcmp(row.ucLocalAddr, &address, sizeof row.ucLocalAddr) == 0;
}

} // namespace

bool one_program_at_both_loopbacks(std::uint16_t port) {
  // The most particular listener gets a connection: an address of its own
  // before every address; a dual-stack socket at every IPv6 address takes
  // IPv4 connections that no IPv4 socket listens for.
  const Owners v4 = owners_in<MIB_TCPTABLE_OWNER_PID>(
      AF_INET, port, [](const auto& row) { return row.dwLocalAddr == ::htonl(INADDR_LOOPBACK); },
      [](const auto& row) { return row.dwLocalAddr == INADDR_ANY; });
  const Owners v6 = owners_in<MIB_TCP6TABLE_OWNER_PID>(
      AF_INET6, port, [](const auto& row) { return address_is(row, in6addr_loopback); },
      [](const auto& row) { return address_is(row, in6addr_any); });
  const DWORD at_v6 = v6.own != 0 ? v6.own : v6.any;
  const DWORD at_v4 = v4.own != 0 ? v4.own : (v4.any != 0 ? v4.any : v6.any);
  return at_v6 != 0 && at_v6 == at_v4;
}

} // namespace zv
