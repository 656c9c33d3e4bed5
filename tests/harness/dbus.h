// A session bus of the test's own: a dbus-daemon child that ends with the object.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>

struct PrivateBus {
  std::string address;  ///< empty when dbus-daemon is missing or did not start
  pid_t pid = -1;
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
};

/// A connection of its own to the bus at the address (a closed bus does not end the process);
/// null when it cannot connect.
GDBusConnection* connectToBus(const std::string& address);

/// Takes a well-known name on the bus for the connection (replacing an earlier owner).
void ownBusName(GDBusConnection* c, const char* name);
