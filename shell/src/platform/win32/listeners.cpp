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

Owners ipv4_owners(std::uint16_t port) {
  Owners owners;
  const auto buffer = listeners<MIB_TCPTABLE_OWNER_PID>(AF_INET);
  if (buffer.empty()) {
    return owners;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) {
      continue;
    }
    if (row.dwLocalAddr == ::htonl(INADDR_LOOPBACK)) {
      owners.own = row.dwOwningPid;
    } else if (row.dwLocalAddr == INADDR_ANY) {
      owners.any = row.dwOwningPid;
    }
  }
  return owners;
}

Owners ipv6_owners(std::uint16_t port) {
  Owners owners;
  const auto buffer = listeners<MIB_TCP6TABLE_OWNER_PID>(AF_INET6);
  if (buffer.empty()) {
    return owners;
  }
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    if (::ntohs(static_cast<u_short>(row.dwLocalPort)) != port) {
      continue;
    }
    if (std::memcmp(row.ucLocalAddr, &in6addr_loopback, sizeof row.ucLocalAddr) == 0) {
      owners.own = row.dwOwningPid;
    } else if (std::memcmp(row.ucLocalAddr, &in6addr_any, sizeof row.ucLocalAddr) == 0) {
      owners.any = row.dwOwningPid;
    }
  }
  return owners;
}

} // namespace

bool one_program_at_both_loopbacks(std::uint16_t port) {
  // The most particular listener gets a connection: an address of its own
  // before every address; a dual-stack socket at every IPv6 address takes
  // IPv4 connections that no IPv4 socket listens for.
  const Owners v4 = ipv4_owners(port);
  const Owners v6 = ipv6_owners(port);
  const DWORD at_v6 = v6.own != 0 ? v6.own : v6.any;
  const DWORD at_v4 = v4.own != 0 ? v4.own : (v4.any != 0 ? v4.any : v6.any);
  return at_v6 != 0 && at_v6 == at_v4;
}

} // namespace zv
