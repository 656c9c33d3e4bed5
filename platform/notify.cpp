/*
 * Sends a notification as an asynchronous D-Bus call and falls back to stderr when that fails.
 * ksNotify finds the bus address, takes the cached connection for it and sends the call with a
 * Pending, which answered uses to report the outcome and then frees. Without a connection, `done`
 * runs before ksNotify returns; otherwise it waits for the reply, an error or the five-second
 * timeout, and needs a running main loop.
 */
#include "platform/notify.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

void logInstead(const std::string& summary, const std::string& body) {
  if (body.empty()) {
    std::fprintf(stderr, "kestrun: %s\n", summary.c_str());
  } else {
    std::fprintf(stderr, "kestrun: %s: %s\n", summary.c_str(), body.c_str());
  }
}

// The session bus's address, without starting a bus: the variable, else the runtime folder's
// `bus` socket; nothing else (an X11 "autolaunch" would start a bus of its own).
std::string sessionBusAddress() {
  // A variable that is set but empty counts as unset, so the socket is still tried.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    std::string bus = std::string(rt) + "/bus";
    struct stat st;
    // Only an existing socket counts: with /run/user/1000 as the runtime folder the result is
    // unix:path=/run/user/1000/bus.
    if (stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + bus;
  }
  return "";
}

// One connection per bus address, made on first use and again after it closes.
GDBusConnection* connectionFor(const std::string& address) {
  static std::map<std::string, GDBusConnection*> connections;
  // A reference to the map's slot, so clearing or connecting below updates the cache itself. A
  // failed connect leaves null there, and the next call tries again.
  GDBusConnection*& c = connections[address];
  if (c && g_dbus_connection_is_closed(c)) g_clear_object(&c);
  if (!c) {
    c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  // The map keeps the reference; callers borrow the pointer and must not unref it.
  return c;
}

// Owns copies of the text, because the caller's strings may be gone when the answer arrives.
struct Pending {
  std::string summary, body;
  std::function<void(bool)> done;
};

void answered(GObject* source, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (reply) {
    g_variant_unref(reply);
  } else {
    logInstead(p->summary, p->body);
    g_clear_error(&err);
  }
  // The reply is already released here; its pointer is only compared with null.
  if (p->done) p->done(reply != nullptr);
  delete p;
}

}  // namespace

void ksNotify(const std::string& summary, const std::string& body, std::function<void(bool)> done) {
  const std::string address = sessionBusAddress();
  GDBusConnection* c = address.empty() ? nullptr : connectionFor(address);
  if (!c) {
    logInstead(summary, body);
    if (done) done(false);
    return;
  }
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("kestrun"));
  // g_variant_new consumes both builders, and the call takes over the floating result, so nothing
  // here needs freeing.
  GVariant* args = g_variant_new("(susssasa{sv}i)", "kestrun", 0u, "kestrun", summary.c_str(),
                                 body.c_str(), &actions, &hints, -1);
  // A bus may start its notification service on demand (dunst, xfce4-notifyd).
  g_dbus_connection_call(c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, answered,
                         new Pending{summary, body, std::move(done)});
}
