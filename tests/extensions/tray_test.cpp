// Status items on a private session bus, with a stand-in StatusNotifierWatcher (the service a
// desktop's tray host runs) and a client reading the exported menu as a tray host does.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "extensions/env.h"
#include "harness/dbus.h"
#include "platform/process.h"

namespace {

// GDBus checks an incoming call against this description before it reaches the handler, so the
// handler can unpack "(&s)" without testing the argument's type.
constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)";

// The watcher runs on a thread with its own main context, as another process would.
struct Watcher {
  std::thread thread;
  // Created on the thread before owned is set, so a constructor that has seen owned become true
  // sees the loop as well.
  GMainLoop* loop = nullptr;
  // Guards registered, which the handler fills on the watcher's thread while names() reads it from
  // the test's.
  std::mutex mu;
  std::vector<std::string> registered;
  std::atomic<bool> owned{false};

  explicit Watcher(const std::string& address) {
    thread = std::thread([this, address] {
      // GDBus delivers an object's method calls in the context that was the thread's default when
      // the object was registered. The push must therefore come before the connection and the
      // registration. Otherwise the handler would run in the test's main context, and a test
      // thread blocked on a call to the watcher would never be answered.
      GMainContext* ctx = g_main_context_new();
      g_main_context_push_thread_default(ctx);
      loop = g_main_loop_new(ctx, FALSE);
      // A connection of its own, not the process-wide one from g_bus_get, so the watcher has a
      // separate unique name on the bus.
      GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vt = {
          [](GDBusConnection*, const char* sender, const char*, const char*, const char*,
             GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
            auto* w = static_cast<Watcher*>(data);
            const char* service;
            // "&s" lends a pointer into params, which lasts only for this call; push_back below
            // copies the text into a std::string.
            g_variant_get(params, "(&s)", &service);
            {
              std::lock_guard lock(w->mu);
              w->registered.push_back(service);
            }
            (void)sender;
            // The method has no result, but an empty reply is still needed: a caller that waits
            // for one would otherwise sit until its timeout. This call also gives up ownership of
            // inv.
            g_dbus_method_invocation_return_value(inv, nullptr);
          },
          nullptr,
          nullptr,
          {}};
      // The object is registered before the name is requested, so whoever finds the name owned
      // also finds an object that answers.
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vt,
                                        this, nullptr, nullptr);
      // A synchronous call works although the loop isn't running yet, because GDBus reads the
      // socket on a worker thread of its own.
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
      owned = true;
      g_main_loop_run(loop);
      g_dbus_node_info_unref(info);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      g_main_loop_unref(loop);
      g_main_context_pop_thread_default(ctx);
      g_main_context_unref(ctx);
    });
    // Holds the constructor back until the name request is over, so a test can create its item on
    // the very next line.
    waitFor([this] { return owned.load(); });
  }
  // The constructor may return between owned = true and g_main_loop_run. Running a loop marks it
  // as running again, so a quit sent too early would be lost and join would hang; hence the wait
  // before quitting. The join comes before the members are destroyed because the thread uses them.
  ~Watcher() {
    while (!loop || !g_main_loop_is_running(loop)) std::this_thread::yield();
    g_main_loop_quit(loop);
    thread.join();
  }
  // Returns a copy, so the caller can index it without holding the lock.
  std::vector<std::string> names() {
    std::lock_guard lock(mu);
    return registered;
  }
};

// A tray host's view of the bus: asynchronous calls answered while the main queue runs.
struct Client {
  GDBusConnection* bus = nullptr;
  explicit Client(const std::string& address) {
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Client() {
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
  // Gives back the reply tuple, which the caller must unref, or null when the call failed. A
  // floating params is consumed by the call, so callers pass g_variant_new directly.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* params) {
    struct Result {
      GVariant* v = nullptr;
      bool done = false;
    } res;
    g_dbus_connection_call(
        bus, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* src, GAsyncResult* r, gpointer data) {
          auto* out = static_cast<Result*>(data);
          // On an error or after the 5000 ms timeout this returns null, but done is set all the
          // same, so a failed call ends the pumping too.
          out->v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), r, nullptr);
          out->done = true;
        },
        &res);
    pumpUntil([&] { return res.done; });
    return res.v;
  }
  // Properties.Get wraps its answer twice, as a variant inside a tuple. The inner value is
  // returned with its own reference, so it outlives r and the caller must unref it.
  GVariant* property(const std::string& dest, const char* prop) {
    GVariant* r = call(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", prop));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }
  bool hasOwner(const std::string& name) {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name.c_str()));
    // Must be a gboolean: "b" writes a whole int, which would overrun a C++ bool. It stays FALSE
    // when the call fails.
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return has;
  }
};

// The menu layout as lines "id:label" (separators "id:---"), children indented.
void layoutLines(GVariant* node, const std::string& indent, std::vector<std::string>& out,
                 std::map<std::string, int>& ids) {
  gint32 id;
  GVariant* props = nullptr;
  GVariant* kids = nullptr;
  // "@" hands out the two containers as new references, released at the end of the function. The
  // label and type strings below are borrowed from props, so props must live until they have been
  // used.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &kids);
  const char* label = nullptr;
  const char* type = nullptr;
  // A lookup leaves its variable alone when the key is absent, so an entry without "enabled"
  // counts as enabled.
  gboolean enabled = TRUE;
  g_variant_lookup(props, "label", "&s", &label);
  g_variant_lookup(props, "type", "&s", &type);
  g_variant_lookup(props, "enabled", "b", &enabled);
  // Id 0 is the root, which holds the entries but isn't one itself.
  if (id != 0) {
    std::string text = type && std::string(type) == "separator" ? "---" : label ? label : "";
    out.push_back(indent + (enabled ? "" : "(off) ") + text);
    // The key is the text without indent or "(off)". Entries with equal text overwrite each other,
    // so with two separators "---" names the later one.
    ids[text] = id;
  }
  GVariantIter it;
  g_variant_iter_init(&it, kids);
  GVariant* child;
  while (g_variant_iter_next(&it, "v", &child)) {
    // The root's children keep the empty indent and deeper levels gain two spaces: "More" is
    // printed flush left and its child as "  Deep".
    layoutLines(child, id == 0 ? indent : indent + "  ", out, ids);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(kids);
}

struct Layout {
  std::vector<std::string> lines;
  std::map<std::string, int> ids;
};

Layout layout(Client& c, const std::string& dest) {
  Layout l;
  // Asks for the whole tree from the root: parent 0, depth -1 for no limit, and an empty list of
  // names for all properties.
  GVariant* r = c.call(dest, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // An empty layout makes the caller's comparison fail with a readable difference instead of
  // crashing on a null reply.
  if (!r) return l;
  guint32 rev;
  GVariant* root = nullptr;
  g_variant_get(r, "(u@(ia{sv}av))", &rev, &root);
  layoutLines(root, "", l.lines, l.ids);
  g_variant_unref(root);
  g_variant_unref(r);
  return l;
}

struct TrayFixture : ::testing::Test {
  PrivateBus bus;
  void SetUp() override {
    if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    // ksTrayItem is given no address, so the environment is what leads it to this bus instead of
    // the desktop's.
    ksSetEnv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str());
  }
  void TearDown() override { ksSetEnv("DBUS_SESSION_BUS_ADDRESS", nullptr); }
};

TEST_F(TrayFixture, NoWatcherMeansNoTray) {
  // The bus is new for each test and no Watcher was built, so the watcher's name has no owner.
  EXPECT_EQ(ksTrayItem("demo"), nullptr);
}

TEST_F(TrayFixture, ItemRegistersExportsItsMenuAndRunsChoices) {
  Watcher watcher(bus.address);
  auto item = ksTrayItem("demo");
  ASSERT_TRUE(item);
  ASSERT_TRUE(pumpUntil([&] { return watcher.names().size() == 1; }));
  const std::string name = watcher.names()[0];
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(name.rfind("org.kde.StatusNotifierItem-", 0), 0u) << name;

  // "Copy" adds 1 and "Deep" adds 10, so a total of 11 shows that each ran exactly once.
  int chosen = 0;
  auto icon = std::make_shared<Image>();
  icon->width = icon->height = 48;
  icon->pixels.assign(48 * 48, 0xff336699);
  std::vector<TrayEntry> menu;
  menu.push_back({.title = "Recent", .enabled = false, .heading = true});
  // A single underscore in a menu label marks an access key, so a literal one has to be exported
  // doubled, as "Copy__12vw".
  menu.push_back({.title = "Copy_12vw", .action = [&] { ++chosen; }});
  menu.push_back({.title = "No action", .enabled = false});
  menu.push_back({.kind = TrayEntry::kSeparator});
  menu.push_back({.kind = TrayEntry::kSubmenu,
                  .title = "More",
                  .children = {{.title = "Deep", .action = [&] { chosen += 10; }}}});
  item->set(icon, "12vw", "Conversion history", menu);

  Client client(bus.address);
  Layout l = layout(client, name);
  EXPECT_EQ(l.lines, (std::vector<std::string>{"(off) Recent", "Copy__12vw", "(off) No action",
                                               "---", "More", "  Deep"}));
  GVariant* title = client.property(name, "XAyatanaLabel");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "12vw");
  g_variant_unref(title);
  GVariant* menuPath = client.property(name, "Menu");
  ASSERT_TRUE(menuPath);
  EXPECT_STREQ(g_variant_get_string(menuPath, nullptr), "/MenuBar");
  g_variant_unref(menuPath);
  GVariant* pix = client.property(name, "IconPixmap");
  ASSERT_TRUE(pix);
  // The one 48 × 48 image is offered as three pixmaps.
  EXPECT_EQ(g_variant_n_children(pix), 3u);
  g_variant_unref(pix);

  // "No action" has no function to run. Its click must still get a reply and leave the total
  // alone.
  for (const char* label : {"Copy__12vw", "No action", "Deep"}) {
    GVariant* r =
        client.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                    g_variant_new("(isvu)", l.ids[label], "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(r) << label;
    g_variant_unref(r);
  }
  ASSERT_TRUE(pumpUntil([&] { return chosen == 11; }));

  item.reset();
  // The client has its own connection and asks the bus daemon, so this sees the name really
  // released, not just the object gone.
  EXPECT_TRUE(pumpUntil([&] { return !client.hasOwner(name); }));
}

TEST_F(TrayFixture, MenuBarSessionShowsItsMenuInTheTray) {
  Watcher watcher(bus.address);
  ExtEnv env;
  gExtUI.tray = [](const std::string& id) { return ksTrayItem(id); };
  TestSession t("History");
  // Set by hand before the menu arrives; the end of the test looks for this key in gMenuSessions.
  t->menuKey = "extensions.px/menu-bar";
  t->receive({{"event", "menu"},
              {"title", "px"},
              {"items", json::array({{{"type", "MenuBarExtra.Item"},
                                      {"title", "12px = 1vw"},
                                      {"callback", "h1"}}})}});
  // The item exists as soon as receive returns, while its registration with the watcher needs the
  // main queue to run.
  ASSERT_TRUE(t->statusItem);
  ASSERT_TRUE(pumpUntil([&] { return watcher.names().size() == 1; }));
  Client client(bus.address);
  Layout l = layout(client, watcher.names()[0]);
  // The host sent one item; the separator and the stop entry are added on this side.
  EXPECT_EQ(l.lines, (std::vector<std::string>{"12px = 1vw", "---", "Stop Menu Bar Command"}));
  GVariant* r = client.call(
      watcher.names()[0], "/MenuBar", "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", l.ids["12px = 1vw"], "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
  ASSERT_TRUE(pumpUntil([&] { return !t.sent.empty(); }));
  EXPECT_EQ(t.sent[0], (json{{"op", "menu"}, {"callback", "h1"}}));
  EXPECT_EQ(rowLines(env.top()->rows("")),
            std::vector<std::string>{"Stop Menu Bar Command | History"});
  r = client.call(watcher.names()[0], "/MenuBar", "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", l.ids["Stop Menu Bar Command"], "clicked",
                                g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
  // Stopping from the tray must clear all three: the session's flag, its entry in gMenuSessions
  // and the name on the bus.
  ASSERT_TRUE(pumpUntil([&] { return !t->hasStatusItem; }));
  EXPECT_EQ(gMenuSessions.count("extensions.px/menu-bar"), 0u);
  EXPECT_TRUE(pumpUntil([&] { return !client.hasOwner(watcher.names()[0]); }));
}

}  // namespace
