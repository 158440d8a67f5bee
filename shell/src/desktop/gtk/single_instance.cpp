#include "desktop/gtk/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace zv::gtk {
namespace {

using namespace std::chrono_literals;

// Each new try follows an instance that went away meanwhile; a few are plenty.
constexpr int TRIES = 5;
// The running instance's answer to a hand-over: about a second, then this
// launch ends all the same.
constexpr gint HAND_OVER_LIMIT_MS = 1000;
constexpr auto LOCK_PACE = 50ms;

enum class HandOver { done, instance_gone };

// The answer the bus gives for an instance that left it, or ended, before it
// answered.
bool instance_gone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// Where GApplication puts its objects for `id`.
std::string object_path(const std::string& id) {
  std::string path = "/" + id;
  for (char& c : path) {
    c = c == '.' ? '/' : c == '-' ? '_' : c;
  }
  return path;
}

// The activation goes without an answer. A question sent after it on the same
// connection is answered on the instance's loop after the activation has
// been handled there: an answer means the window came forward; the
// instance's going away instead means that nobody took the launch.
HandOver hand_over(GApplication* app, const std::string& id) {
  g_application_activate(app);
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (bus == nullptr) {
    return HandOver::done;
  }
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, id.c_str(), object_path(id).c_str(), "org.gtk.Actions", "DescribeAll", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, HAND_OVER_LIMIT_MS, nullptr, &error);
  if (answer != nullptr) {
    g_variant_unref(answer);
    return HandOver::done;
  }
  const bool gone = instance_gone(error);
  g_error_free(error);
  return gone ? HandOver::instance_gone : HandOver::done;
}

// The lock of the instances on this session bus; a user logged in twice has
// two buses, and neither session waits for the other's.
std::filesystem::path lock_path(GApplication* app, const std::string& id) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  const char* guid = bus != nullptr ? g_dbus_connection_get_guid(bus) : nullptr;
  if (guid == nullptr) {
    return {};
  }
  return std::filesystem::path(g_get_user_runtime_dir()) / (id + "-" + guid + ".lock");
}

// Takes the lock for the rest of the process's life, waiting at most `limit`
// for the instance before to end. Without a lock (no bus, a folder that
// cannot be written, a file system without locks) the start goes on at once.
void wait_for_the_previous_instance(const std::filesystem::path& path,
                                    std::chrono::milliseconds limit) {
  if (path.empty()) {
    return;
  }
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // Close-on-exec: the engine and the web processes must not hold it on.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "Zorvane Desktop: the instance lock %s cannot be opened (%s)\n",
                 path.c_str(), std::strerror(errno));
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool waited = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr,
                   "Zorvane Desktop: the instance before this one has not ended in %lld s; "
                   "starting all the same\n",
                   static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(limit).count()));
      return;
    }
    if (!waited) {
      std::fprintf(stderr, "Zorvane Desktop: waiting for the instance before this one to end\n");
      waited = true;
    }
    std::this_thread::sleep_for(LOCK_PACE);
  }
  // Kept open: the lock ends with the process.
}

} // namespace

Result<GtkApplication*> become_the_instance(const std::string& id,
                                            std::chrono::milliseconds previous_quit) {
  for (int tries = 1;; ++tries) {
    GtkApplication* app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
      // The instance asked went away while it was asked: the name is free.
      const bool again = tries < TRIES && instance_gone(error);
      std::string why = error->message;
      g_error_free(error);
      g_object_unref(app);
      if (again) {
        continue;
      }
      return Error{why};
    }
    if (!g_application_get_is_remote(G_APPLICATION(app))) {
      wait_for_the_previous_instance(lock_path(G_APPLICATION(app), id), previous_quit);
      return app;
    }
    if (hand_over(G_APPLICATION(app), id) == HandOver::done || tries == TRIES) {
      std::fflush(nullptr);
      // No destructors or exit handlers: GDBus's worker thread is still running
      // on the bus connection, and the library statics it uses would be torn
      // down beneath it.
      std::_Exit(EXIT_SUCCESS);
    }
    g_object_unref(app);
  }
}

void leave_the_session_bus(GApplication* app) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (bus != nullptr && !g_dbus_connection_is_closed(bus)) {
    // The name goes with the connection, and the bus answers every question
    // still waiting for this instance: no reply.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
  }
}

} // namespace zv::gtk
