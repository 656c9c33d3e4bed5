// The desktop's appearance from the desktop portal's colour scheme, on a session bus of the
// test's own with a stand-in portal: read once, read again after the portal says it changed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harness/dbus.h"
#include "harness/fixture.h"
#include "harness/sandbox.h"
#include "platform/appearance.h"

namespace {

constexpr const char* kXml = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
</interface></node>)";

// The portal's settings: answers color-scheme with the scheme it is told (wrapped in a second
// variant, as the portal's Read does) and can announce a change.
struct SettingsPortal {
  std::atomic<uint32_t> scheme{1};
  std::atomic<int> reads{0};
  GDBusConnection* conn = nullptr;

  explicit SettingsPortal(const std::string& address) {
    conn = connectToBus(address);
    if (!conn) return;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          auto* p = static_cast<SettingsPortal*>(self);
          const char *ns = nullptr, *key = nullptr;
          g_variant_get(params, "(&s&s)", &ns, &key);
          if (std::string(ns) != "org.freedesktop.appearance" ||
              std::string(key) != "color-scheme") {
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound",
                                                       "no such setting");
            return;
          }
          ++p->reads;
          GVariant* inner = g_variant_new_variant(g_variant_new_uint32(p->scheme.load()));
          g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", inner));
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(conn, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    ownBusName(conn, "org.freedesktop.portal.Desktop");
  }
  ~SettingsPortal() {
    if (conn) g_object_unref(conn);
  }
  void announce(uint32_t next) {
    scheme = next;
    g_dbus_connection_emit_signal(conn, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(next)),
                                  nullptr);
    g_dbus_connection_flush_sync(conn, nullptr, nullptr);
  }
};

}  // namespace

TEST(Appearance, ThePortalsColourSchemeIsReadOnceAndAgainAfterAChange) {
  InProcess world;
  PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon is not installed";
  world.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address);
  // The portal's connection is served by a thread of its own, as another process would be.
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::unique_ptr<SettingsPortal> portal;
  std::atomic<bool> ready{false};
  std::thread serve([&] {
    g_main_context_push_thread_default(ctx);
    portal = std::make_unique<SettingsPortal>(bus.address);
    ready = true;
    g_main_loop_run(loop);
    portal.reset();
    g_main_context_pop_thread_default(ctx);
  });
  ASSERT_TRUE(waitFor([&] { return ready.load(); }, 20));
  ASSERT_TRUE(portal->conn);

  DesktopAppearance appearance;
  int changes = 0;
  appearance.onChange = [&] { ++changes; };
  EXPECT_TRUE(appearance.dark());
  EXPECT_TRUE(appearance.dark());
  EXPECT_EQ(portal->reads.load(), 1);  // every pass asks; the bus is asked once

  portal->announce(2);
  // The signal arrives on the launcher's own loop.
  EXPECT_TRUE(waitFor([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return changes > 0;
  }));
  EXPECT_FALSE(appearance.dark());
  EXPECT_EQ(portal->reads.load(), 2);

  g_main_loop_quit(loop);
  serve.join();
  g_main_loop_unref(loop);
  g_main_context_unref(ctx);
}
