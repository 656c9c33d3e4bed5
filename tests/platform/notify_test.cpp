// Notifications through a private session bus (a dbus-daemon of the test's own) and a stand-in
// notification service that records every call it receives.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "harness/dbus.h"
#include "harness/fixture.h"
#include "harness/sandbox.h"
#include "platform/notify.h"

namespace {

// GDBus checks incoming calls against this signature, so the eight input types must match what the
// sender passes, in order.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// The stand-in service: owns the name on its own connection and records each Notify.
struct StandIn {
  GDBusConnection* conn = nullptr;
  std::vector<std::string> calls;
  explicit StandIn(const std::string& address) {
    conn = connectToBus(address);
    if (!conn) return;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
          // TRUE adds type annotations, which is why the expected texts contain "uint32 0" and
          // "@as []".
          gchar* text = g_variant_print(params, TRUE);
          static_cast<StandIn*>(self)->calls.emplace_back(text);
          g_free(text);
          // The reply must be a single uint32 to fit the declared output; the tests do not look at
          // its value.
          g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 7u));
        },
        nullptr,
        nullptr,
        {}};
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so this one can go.
    g_dbus_node_info_unref(info);
    // Claimed after the object is registered, so a caller that finds the name also finds the
    // method.
    ownBusName(conn, "org.freedesktop.Notifications");
  }
  ~StandIn() {
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
  }
};

// Standard error into a file while it lives, so that a test can wait for a line.
struct StderrFile {
  std::string path;
  int saved = -1;
  // Saves the old descriptor before replacing it, because the destructor needs it to restore
  // standard error. Flushing first sends text already buffered to the old destination.
  explicit StderrFile(const std::string& p) : path(p) {
    std::fflush(stderr);
    saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now refers to the open file too, so closing this one does not end the capture.
    close(fd);
  }
  ~StderrFile() {
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
  std::string text() const {
    std::fflush(stderr);
    return ksReadFile(path).value_or("");
  }
};

bool pump(const std::function<bool()>& cond) {
  return waitFor(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return cond();
      },
      20);
}

struct Notify : ::testing::Test {
  InProcess world;
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!ksFindProgram("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
  }
};

TEST_F(Notify, TheServiceReceivesKestrunsNameIconAndTexts) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  StandIn service(bus.address);
  ASSERT_NE(service.conn, nullptr);
  // Must come before the first ksNotify, which would otherwise not be pointed at the private bus.
  world.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address);
  StderrFile err(world.sb.path("stderr"));
  std::vector<bool> delivered;
  auto done = [&](bool ok) { delivered.push_back(ok); };
  ksNotify("Installed", "index a folder to finish", done);
  ksNotify("Script \"x\" says", "it's done", done);
  // Both notifications are sent before either is waited for, so this also covers two in progress
  // at once.
  ASSERT_TRUE(pump([&] { return delivered.size() == 2; })) << service.calls.size();
  EXPECT_EQ(delivered, (std::vector<bool>{true, true}));
  ASSERT_EQ(service.calls.size(), 2u);
  EXPECT_EQ(service.calls[0],
            "('kestrun', uint32 0, 'kestrun', 'Installed', 'index a folder to finish', "
            "@as [], {'desktop-entry': <'kestrun'>}, -1)");
  // GVariant prints a string holding an apostrophe in double quotes, hence the different quoting
  // of the last text.
  EXPECT_EQ(service.calls[1],
            "('kestrun', uint32 0, 'kestrun', 'Script \"x\" says', \"it's done\", @as [], "
            "{'desktop-entry': <'kestrun'>}, -1)");
  EXPECT_EQ(err.text(), "");
}

TEST_F(Notify, ABusWithoutTheServiceGetsTheLogLine) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  world.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address);
  StderrFile err(world.sb.path("stderr"));
  // Empty until the callback runs, which tells "no answer yet" apart from a reported failure.
  std::optional<bool> delivered;
  ksNotify("Install failed", "see ~/.cache/kestrun-recoll-install.log",
           [&](bool ok) { delivered = ok; });
  ASSERT_TRUE(pump([&] { return delivered.has_value(); }));
  EXPECT_FALSE(*delivered);
  EXPECT_EQ(err.text(), "kestrun: Install failed: see ~/.cache/kestrun-recoll-install.log\n");
}

TEST_F(Notify, WithoutASessionBusTheTextGoesToTheLog) {
  world.setEnv("DBUS_SESSION_BUS_ADDRESS", nullptr);
  StderrFile err(world.sb.path("stderr"));
  std::vector<bool> delivered;
  ksNotify("Copied", "", [&](bool ok) { delivered.push_back(ok); });
  ksNotify("Refused", "the text is too long");
  // Checked without pumping: with no bus address the callback has already run when ksNotify
  // returns. The second call passes none, so the list holds one entry.
  EXPECT_EQ(delivered, (std::vector<bool>{false}));
  // An empty body also drops the colon after the title.
  EXPECT_EQ(err.text(), "kestrun: Copied\nkestrun: Refused: the text is too long\n");
}

}  // namespace
