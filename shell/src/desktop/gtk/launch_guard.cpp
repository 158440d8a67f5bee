// WebKit learns each new helper process's id (a page's, the network's) from
// the process itself: the child writes one byte with its credentials to a
// socket, and WebKit's launcher reads it on the main loop
// (IPC::readPIDFromPeer). A child that dies before it has written, killed
// or crashing in its first milliseconds, leaves only the end of the socket,
// and the launcher calls g_error on that: the whole program ended, window,
// tray and the engine's supervision with it, for one dead page.
//
// No GLib log setting makes a g_error return, and the read is WebKit's own;
// so the program's executable gives the C library's recvmsg a stand-in that
// WebKit's calls reach first (an executable's symbols come before a
// library's). On such a socket's end, and only there, the stand-in adds
// credentials with an id no process can carry. WebKit then goes on as for a
// child that started: it finds the child's connection closed and reports the
// page's process as crashed, which the window answers as it answers every
// crash. Signals WebKit may later send to that id reach no process.
//
// WebKitGTK 2.50 (Debian 12's) reads the id this way; a WebKit that takes it
// from the spawn instead never makes such a read, and the stand-in never acts.
//
// What marks the read: no data and no control message, where the caller left
// room for credentials, on a socket that asks the kernel for credentials
// (SO_PASSCRED), which WebKit sets on these sockets and the program itself
// sets nowhere. Every other call is passed on untouched.

#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using Receive = ssize_t (*)(int, msghdr*, int);

// Above every id the kernel hands out (at most 2^22).
constexpr pid_t NO_PROCESS = INT_MAX;

ssize_t receive(int socket, msghdr* message, int flags) {
  static const auto next = reinterpret_cast<Receive>(dlsym(RTLD_NEXT, "recvmsg"));
  if (next != nullptr) {
    return next(socket, message, flags);
  }
  return ::syscall(SYS_recvmsg, socket, message, flags);
}

bool asks_for_credentials(int socket) {
  int on = 0;
  socklen_t size = sizeof on;
  return ::getsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, &size) == 0 && on != 0;
}

void add_credentials_of_no_process(msghdr& message) {
  const ucred credentials{NO_PROCESS, ::getuid(), ::getgid()};
  message.msg_controllen = CMSG_SPACE(sizeof credentials);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_CREDENTIALS;
  header->cmsg_len = CMSG_LEN(sizeof credentials);
  std::memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
}

} // namespace

extern "C" ssize_t recvmsg(int socket, msghdr* message, int flags) {
  const std::size_t room = message != nullptr ? message->msg_controllen : 0;
  const ssize_t received = receive(socket, message, flags);
  if (received != 0 || room < CMSG_SPACE(sizeof(ucred)) || message->msg_control == nullptr ||
      message->msg_controllen != 0) {
    return received;
  }
  const int saved = errno;
  if (asks_for_credentials(socket)) {
    add_credentials_of_no_process(*message);
  }
  errno = saved;
  // Still no data: a reader that looks at the count sees the end, as before.
  return received;
}
