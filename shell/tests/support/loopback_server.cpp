/*
 * Serves real TCP connections to the tests from a background thread, and provides free ports and a
 * listener in another process. listen_on opens the sockets both for LoopbackServer and for the
 * probes of free_port. The server's thread takes one connection at a time: it reads the request,
 * asks respond_ for the Reply, records the request, then sends, trickles or withholds the bytes.
 * Connections left open go to held_, which the destructor closes once the threads have ended.
 * Ipv6Stranger learns about its Node.js process through files in a folder of its own.
 */
#include "support/loopback_server.h"

#include "support/workspace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zv::test {
namespace {

// Returns a listening descriptor the caller must close, or -1; `bound` is written only on success.
int listen_on(std::uint16_t port, std::uint16_t& bound, Loopback loopback) {
  const bool v6 = loopback == Loopback::ipv6;
  in_addr machine{};
  if (loopback == Loopback::this_machine) {
    const auto text = this_machine_address();
    if (!text || ::inet_pton(AF_INET, text->c_str(), &machine) != 1) {
      return -1;
    }
  }
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    length = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr =
        loopback == Loopback::this_machine ? machine.s_addr : htonl(INADDR_LOOPBACK);
    length = sizeof address;
  }
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, 16) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  // For port 0 the kernel has chosen the port by now, so the number comes from the socket, not
  // from the argument.
  bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                   : reinterpret_cast<sockaddr_in&>(storage).sin_port);
  return fd;
}

// Stops at the blank line, when the peer closes, or after two seconds without data, so the result
// may be incomplete or empty. Body bytes that arrive together with the end of the headers are
// kept.
std::string read_request(int fd) {
  std::string request;
  char buffer[1024];
  pollfd waiting{fd, POLLIN, 0};
  while (request.find("\r\n\r\n") == std::string::npos && ::poll(&waiting, 1, 2000) == 1) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      break;
    }
    request.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

} // namespace

std::optional<std::string> this_machine_address() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) {
    return std::nullopt;
  }
  std::optional<std::string> found;
  for (const ifaddrs* at = all; at != nullptr && !found; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    const in_addr address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(all);
  return found;
}

// The index is worked out when a request is answered, after serve() has counted its connection:
// the first one makes connections_ 1 and gets index 0.
LoopbackServer::LoopbackServer(Respond respond, std::uint16_t port)
    : LoopbackServer(RespondTo([this, respond = std::move(respond)](const std::string&) {
                       return respond(connections_ - 1);
                     }),
                     port) {}

LoopbackServer::LoopbackServer(RespondTo respond, std::uint16_t port, Loopback address)
    : respond_(std::move(respond)) {
  listener_ = listen_on(port, port_, address);
  const std::string host = address == Loopback::ipv6           ? "[::1]"
                           : address == Loopback::this_machine ? this_machine_address().value_or("")
                                                               : "127.0.0.1";
  origin_ = "http://" + host + ":" + std::to_string(port_);
  // The thread starts last, once port_ and origin_ are set. Without a listener there is none, and
  // the destructor has nothing to join.
  if (listener_ >= 0) {
    thread_ = std::thread([this] { serve(); });
  }
}

// The order matters. stopping_ ends both the accept loop and the tricklers; thread_ is joined
// first because serve() adds to tricklers_ and held_; the held descriptors are closed only when no
// trickler can still send on them.
LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  if (listener_ >= 0) {
    ::shutdown(listener_, SHUT_RDWR);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  for (auto& trickler : tricklers_) {
    trickler.join();
  }
  for (const int fd : held_) {
    ::close(fd);
  }
  if (listener_ >= 0) {
    ::close(listener_);
  }
}

std::vector<std::string> LoopbackServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ even when nobody connects.
    if (::poll(&waiting, 1, 50) != 1) {
      continue;
    }
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    ++connections_;
    const std::string request = read_request(fd);
    // Runs on the server's thread without mutex_ held, so `respond` may call requests(), which
    // does not yet contain this request.
    const Reply reply = respond_(request);
    {
      // Recorded before any byte goes out, so a client that has its reply finds its request in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (reply.trickle.count() > 0) {
      // The thread takes its own copy of the reply, which outlives this turn of the loop. With
      // bytes "ok" and a trickle of 100 ms it sends 'o', 'k' about 100 ms later, then an 'a' at
      // each further step.
      tricklers_.emplace_back([this, fd, reply] {
        for (std::size_t sent = 0; !stopping_; ++sent) {
          const char byte = sent < reply.bytes.size() ? reply.bytes[sent] : 'a';
          // MSG_NOSIGNAL turns a peer that has gone into a failed send; otherwise SIGPIPE would
          // end the whole test program.
          if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            return;
          }
          std::this_thread::sleep_for(reply.trickle);
        }
      });
    } else if (!reply.silent) {
      ::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
    }
    // The trickler may still be using the descriptor, so it is kept for the destructor rather than
    // closed here.
    if (reply.trickle.count() > 0) {
      std::lock_guard lock(mutex_);
      held_.push_back(fd);
      continue;
    }
    if (reply.keep_open || reply.silent) {
      std::lock_guard lock(mutex_);
      held_.push_back(fd);
    } else {
      ::close(fd);
    }
  }
}

std::uint16_t free_port() {
  // Never one of the kernel's ephemeral ports: every outgoing connection of the tests run
  // beside this one takes its local port from that range, and an engine told such a port
  // fails to listen. Each port handed out stays reserved by a lock this process holds until
  // it ends, so test programs run side by side never hand out the same one.
  constexpr std::uint16_t first = 12000;
  constexpr std::uint16_t count = 20000;
  static std::mutex mutex;
  static std::vector<int> reservations;
  std::lock_guard lock(mutex);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zv-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // Spreads programs and successive calls over the range: process 1234 starts at offset 12046,
  // port 24046, and with one port reserved at 12177, port 24177.
  const auto start = static_cast<std::uint16_t>(
      (static_cast<unsigned>(::getpid()) * 7919U + reservations.size() * 131U) % count);
  int only_ipv4 = 0; // a machine without an IPv6 loopback has no [::1] to keep free
  for (std::uint16_t step = 0; step < count; ++step) {
    // Wraps at the end of the range: offset 19999 is port 31999, and the next step is 12000.
    const auto port = static_cast<std::uint16_t>(first + (start + step) % count);
    const std::string name = (folder / std::to_string(port)).string();
    // Where the temporary folder cannot hold the lock, the port goes unreserved rather than
    // the test without a port.
    const int reservation = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock locks belong to the open file, so a port this same process reserved earlier is refused
    // here too.
    if (reservation >= 0 && ::flock(reservation, LOCK_EX | LOCK_NB) != 0) {
      ::close(reservation);
      continue;
    }
    std::uint16_t bound = 0;
    const int v4 = listen_on(port, bound, Loopback::ipv4);
    const int v6 = listen_on(port, bound, Loopback::ipv6);
    for (const int fd : {v4, v6}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
    // A port free on IPv4 alone is passed over, since something may hold it at [::1]. The
    // twentieth such port is accepted, on the view that the machine has no IPv6 loopback.
    if (v4 >= 0 && (v6 >= 0 || ++only_ipv4 == 20)) {
      // The descriptor stays open on purpose: closing it would release the lock. It is -1 where
      // the file could not be opened.
      reservations.push_back(reservation);
      return port;
    }
    if (reservation >= 0) {
      ::close(reservation);
    }
  }
  // Zero means that no port in the range could be had.
  return 0;
}

// Each line in `extra_headers` must end with its own "\r\n", for the blank line before the body is
// added straight after them.
std::string http_reply(std::string_view type, std::string_view body,
                       std::string_view extra_headers) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

std::string engine_reply(int code) {
  return "HTTP/1.1 " + std::to_string(code) +
         " X\r\nzv-version: 1.0.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
}

Ipv6Stranger::Ipv6Stranger(std::uint16_t port) {
  folder_ = std::filesystem::temp_directory_path() /
            ("zv-stranger-" + std::to_string(::getpid()) + "-" + std::to_string(port));
  std::filesystem::create_directories(folder_);
  SpawnRequest request;
  request.program = node_program();
  // With -e, node puts the first extra argument at argv[1], so slice(1) yields the count file and
  // the port. Each connection appends one byte, and the .ready file appears only once the server
  // listens.
  request.args = {"-e", R"JS(
const net = require('net');
const fs = require('fs');
const [count, port] = process.argv.slice(1);
net.createServer((socket) => {
  fs.appendFileSync(count, 'c');
  socket.end('HTTP/1.0 200 OK\r\nzv-version: stranger\r\n\r\nstranger');
}).listen(Number(port), '::1', () => fs.writeFileSync(count + '.ready', ''));
)JS",
                  (folder_ / "count").string(), std::to_string(port)};
  auto spawned = spawn_process(request);
  if (!spawned) {
    return;
  }
  process_.emplace(std::move(*spawned));
  const auto ready = folder_ / "count.ready";
  // A failed listen ends the script, so watching for its exit too avoids sitting out the full
  // limit.
  eventually([&] { return std::filesystem::exists(ready) || process_->await_exit({}); });
  listening_ = std::filesystem::exists(ready);
}

Ipv6Stranger::~Ipv6Stranger() {
  if (process_) {
    // The process goes before its folder, which it may still be writing to.
    process_->end_tree();
    process_->wait(std::chrono::seconds(5));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

// The file's size is the count: three connections leave "ccc". Before the first there is no file,
// hence zero.
std::size_t Ipv6Stranger::connections() const {
  std::error_code missing;
  return std::filesystem::exists(folder_ / "count", missing) ? read_file(folder_ / "count").size()
                                                             : 0;
}

} // namespace zv::test
