// Who listens on the loopback addresses, from the kernel's socket tables
// (/proc/net/tcp, /proc/net/tcp6) and the processes' open descriptors.

#include "platform/socket.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/posix/process_table.h"

namespace zv {
namespace {

constexpr const char* TCP_LISTEN = "0A";
// As the tables write them: 32-bit words in the machine's byte order.
constexpr const char* IPV4_LOOPBACK = "0100007F";
constexpr const char* IPV4_ANY = "00000000";
constexpr const char* IPV6_LOOPBACK = "00000000000000000000000001000000";
constexpr const char* IPV6_ANY = "00000000000000000000000000000000";

// The inode of the socket listening at exactly `address`:`port` in `table`;
// zero when there is none.
unsigned long listener(const char* table, const char* address, std::uint16_t port) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(table, "re"), &std::fclose);
  if (!file) {
    return 0;
  }
  char line[512];
  std::fgets(line, sizeof line, file.get()); // the heading
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    char local[64];
    char state[8];
    unsigned local_port = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, " %*d: %63[0-9A-F]:%X %*s %7s %*s %*s %*s %*d %*d %lu", local,
                    &local_port, state, &inode) == 4 &&
        local_port == port && std::strcmp(state, TCP_LISTEN) == 0 &&
        std::strcmp(local, address) == 0) {
      return inode;
    }
  }
  return 0;
}

// The process that holds the socket open; zero when none can be seen.
long owner_of(unsigned long inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  for (const pid_t pid : posix::process_ids().value_or(std::vector<pid_t>{})) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(folder.c_str()), &::closedir);
    while (fds) {
      const dirent* fd = ::readdir(fds.get());
      if (fd == nullptr) {
        break;
      }
      char target[64];
      const std::string link = folder + "/" + fd->d_name;
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)) == wanted) {
        return pid;
      }
    }
  }
  return 0;
}

} // namespace

bool one_program_at_both_loopbacks(std::uint16_t port) {
  // The most particular listener gets a connection: an address of its own
  // before every address; a dual-stack socket at every IPv6 address takes
  // IPv4 connections that no IPv4 socket listens for.
  const unsigned long at_v6 = [&] {
    const unsigned long own = listener("/proc/net/tcp6", IPV6_LOOPBACK, port);
    return own != 0 ? own : listener("/proc/net/tcp6", IPV6_ANY, port);
  }();
  const unsigned long at_v4 = [&] {
    const unsigned long own = listener("/proc/net/tcp", IPV4_LOOPBACK, port);
    const unsigned long any = own != 0 ? own : listener("/proc/net/tcp", IPV4_ANY, port);
    return any != 0 ? any : listener("/proc/net/tcp6", IPV6_ANY, port);
  }();
  if (at_v6 == 0 || at_v4 == 0) {
    return false;
  }
  if (at_v6 == at_v4) {
    return true;
  }
  const long owner = owner_of(at_v6);
  return owner != 0 && owner == owner_of(at_v4);
}

} // namespace zv
