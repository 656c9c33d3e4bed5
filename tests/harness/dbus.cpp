/*
 * Starts a dbus-daemon child for a test and connects clients to it. The constructor reads the
 * daemon's address from a pipe, connectToBus opens a connection to such an address, and ownBusName
 * claims a name on that connection. The destructor ends the child and reaps it.
 */
#include "harness/dbus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

PrivateBus::PrivateBus() {
  auto prog = ksFindProgram("dbus-daemon");
  if (!prog) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  SpawnOptions o;
  o.argv = {*prog, "--session", "--nofork", "--print-address=1"};
  o.stdoutFd = fds[1];
  auto p = ksSpawn(o);
  // The parent's copy of the write end has to go, or the read below would never see end of file
  // when the daemon exits without printing an address.
  close(fds[1]);
  if (!p) {
    close(fds[0]);
    return;
  }
  pid = *p;
  char buf[512];
  std::string line;
  // The address may arrive in pieces, so only a newline marks it complete.
  while (line.find('\n') == std::string::npos) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (line.find('\n') != std::string::npos) address = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

GDBusConnection* connectToBus(const std::string& address) {
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

void ownBusName(GDBusConnection* c, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}
