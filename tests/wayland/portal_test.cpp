// The desktop portal's global shortcuts and remote-desktop keyboard, against a stand-in portal
// on a session bus of the test's own. The stand-in runs its own main loop on a thread of its
// own, so that the launcher's calls are answered while the test waits.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/combo.h"
#include "core/files.h"
#include "harness/dbus.h"
#include "harness/fixture.h"
#include "harness/sandbox.h"
#include "harness/sway.h"
#include "platform/wayland/advice.h"
#include "platform/wayland/portal.h"

namespace {

// Tests the portal client against FakePortal, which owns the bus names and answers calls on a
// thread with a GLib context of its own. Client objects inside the test process are driven by
// pump(), which turns the default context; a launcher runs as its own process and is watched with
// waitFor(). A portal request goes through call() to respond(), which returns a request path and
// then emits Response on it. What was asked is stored under m_ and copied out by the accessors.
// The fields that steer the answers are plain, so tests set them before start().
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)xml";

constexpr const char* kDesktop = "/org/freedesktop/portal/desktop";

// The Request object path a caller's token is answered on, written out here on its own.
std::string requestPath(std::string sender, const std::string& token) {
  // The unique name loses its colon and its dots become underscores: ":1.42" with the token "t"
  // gives /org/freedesktop/portal/desktop/request/1_42/t.
  sender.erase(0, 1);
  for (char& c : sender) c = c == '.' ? '_' : c;
  return std::string(kDesktop) + "/request/" + sender + "/" + token;
}

// The looked-up text points into options, so it is copied into the returned string. Without a
// token the result is empty.
std::string tokenIn(GVariant* options) {
  const char* t = nullptr;
  return g_variant_lookup(options, "handle_token", "&s", &t) && t ? t : "";
}

// The stand-in portal (and notification service): records what it is asked and answers as
// told. Its connection lives on its own thread.
class FakePortal {
 public:
  struct Shortcut {
    std::string id, description, trigger;
  };
  // What it offers and answers.
  bool shortcuts = true, remoteDesktop = true;
  // Response codes sent back for BindShortcuts and Start; 0 grants, and the tests use 1 and 2 as
  // refusals.
  uint32_t bindResponse = 0, startResponse = 0;
  // A second connection answers each request first, with a session of its own.
  bool rogueAnswersFirst = false;

  explicit FakePortal(std::string address) : address_(std::move(address)) {}
  // Quitting the loop lets run() close conn_ on its own thread. rogue_ is released after the join,
  // because respond() may use it until that thread has ended.
  ~FakePortal() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (rogue_) g_object_unref(rogue_);
  }
  // rogue_ is connected before the thread starts, since respond() may need it for the first
  // request. The result is false when the thread is not ready in time or got no connection.
  bool start(bool ownPortal = true) {
    rogue_ = connectToBus(address_);
    thread_ = std::thread([this, ownPortal] { run(ownPortal); });
    return waitFor([&] { return ready_.load(); }, 20) && conn_;
  }

  // Emits Activated for a shortcut from the portal, or from another connection.
  void activate(const std::string& session, const std::string& id, bool fromRogue = false) {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    // With no destination the signal is broadcast, so a subscriber may get it from either
    // connection and has to judge by the sender.
    g_dbus_connection_emit_signal(
        fromRogue ? rogue_ : conn_, nullptr, kDesktop, "org.freedesktop.portal.GlobalShortcuts",
        "Activated",
        g_variant_new("(osta{sv})", session.c_str(), id.c_str(), static_cast<guint64>(1), &opts),
        nullptr);
    // Flushed so that the signal has left this process before the test goes on to its next step.
    g_dbus_connection_flush_sync(fromRogue ? rogue_ : conn_, nullptr, nullptr);
  }

  // Gives a copy, as a later BindShortcuts replaces the list on the portal's thread.
  std::vector<Shortcut> bound() {
    std::lock_guard<std::mutex> l(m_);
    return bound_;
  }
  // The session the client named in its latest BindShortcuts, as against shortcutSession(), the
  // one CreateSession handed out. Comparing them shows whose answer the client believed.
  std::string boundSession() {
    std::lock_guard<std::mutex> l(m_);
    return boundSession_;
  }
  std::string shortcutSession() {
    std::lock_guard<std::mutex> l(m_);
    return shortcutSession_;
  }
  int binds() {
    std::lock_guard<std::mutex> l(m_);
    return binds_;
  }
  std::vector<std::pair<int, uint32_t>> keys() {
    std::lock_guard<std::mutex> l(m_);
    return keys_;
  }
  std::vector<std::string> notes() {
    std::lock_guard<std::mutex> l(m_);
    return notes_;
  }

 private:
  // The body of the portal's thread: connects, registers the objects, takes the names, then serves
  // until the destructor quits the loop. Connection and context are released here too, on the
  // thread that made them.
  void run(bool ownPortal) {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default at registration.
    // Pushed later, the calls would go to the default main context and wait for the test thread to
    // turn it.
    g_main_context_push_thread_default(ctx);
    conn_ = connectToBus(address_);
    if (conn_) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      // One vtable serves the three interfaces; call() tells them apart by name. The getter
      // answers 1 to any read, which suffices because version is the only property name kXml
      // declares.
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const char* sender, const char*, const char* iface,
             const char* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
            static_cast<FakePortal*>(self)->call(sender, iface, method, params, inv);
          },
          [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
             gpointer) -> GVariant* { return g_variant_new_uint32(1); },
          nullptr,
          {}};
      // Without ownPortal neither portal object nor portal name appears on the bus, and just the
      // notification service remains.
      if (ownPortal) {
        // An interface switched off is not registered at all, so the portal's name is there but
        // does not offer it.
        if (shortcuts) {
          g_dbus_connection_register_object(conn_, kDesktop, info->interfaces[0], &vtable, this,
                                            nullptr, nullptr);
        }
        if (remoteDesktop) {
          g_dbus_connection_register_object(conn_, kDesktop, info->interfaces[1], &vtable, this,
                                            nullptr, nullptr);
        }
      }
      // The indexes into info->interfaces follow the order in kXml: 0 for shortcuts, 1 for remote
      // desktop, 2 for notifications. Reordering the XML means changing them.
      g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications",
                                        info->interfaces[2], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      // Names are taken after the objects are registered, so a client that sees a name finds its
      // objects behind it.
      std::vector<const char*> names = {"org.freedesktop.Notifications"};
      if (ownPortal) names.push_back("org.freedesktop.portal.Desktop");
      for (const char* name : names) {
        ownBusName(conn_, name);
      }
    }
    loop_ = g_main_loop_new(ctx, FALSE);
    // Set after conn_ and loop_, so that once start() has seen it the test thread can read both.
    // Calls that arrive before the loop runs wait in the context's queue.
    ready_ = true;
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    // Closing the connection gives up its bus names, which lets a next FakePortal on the same bus
    // take them.
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  // Answers a request: the handle now, the Response signal right after it.
  void respond(const std::string& sender, GVariant* options, GDBusMethodInvocation* inv,
               uint32_t response, GVariant* results) {
    // The path follows from the caller's own name and token, so a client can work it out and
    // subscribe before it makes the call.
    const std::string path = requestPath(sender, tokenIn(options));
    // Callers pass a floating value. Sinking it gives respond() one reference of its own, dropped
    // at the end after the signal has been built.
    g_variant_ref_sink(results);
    // The false answer looks like a success on the very path the client listens to, but names a
    // session the portal did not hand out. A client that goes by the path alone would take it.
    if (rogueAnswersFirst) {
      GVariantBuilder bogus;
      g_variant_builder_init(&bogus, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&bogus, "{sv}", "session_handle",
                            g_variant_new_string("/org/freedesktop/portal/desktop/session/x/evil"));
      g_dbus_connection_emit_signal(rogue_, sender.c_str(), path.c_str(),
                                    "org.freedesktop.portal.Request", "Response",
                                    g_variant_new("(ua{sv})", 0u, &bogus), nullptr);
      // Two connections have no order between them, so the false signal is pushed out before the
      // genuine answer is sent.
      g_dbus_connection_flush_sync(rogue_, nullptr, nullptr);
    }
    // Return value and signal leave by the same connection, so the caller gets the path before the
    // Response on it.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path.c_str()));
    g_dbus_connection_emit_signal(conn_, sender.c_str(), path.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", response, results), nullptr);
    g_variant_unref(results);
  }

  // Builds the session path as a request path is built, with the caller's session token: ":1.42"
  // and "s" give /org/freedesktop/portal/desktop/session/1_42/s. The returned value is floating;
  // respond() takes it over.
  static GVariant* sessionResult(const std::string& sender, GVariant* options) {
    const char* t = nullptr;
    g_variant_lookup(options, "session_handle_token", "&s", &t);
    std::string s = sender.substr(1);
    for (char& c : s) c = c == '.' ? '_' : c;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // Handed back as a string, as the portal does.
    std::string handle = std::string(kDesktop) + "/session/" + s + "/" + (t ? t : "none");
    g_variant_builder_add(&b, "{sv}", "session_handle", g_variant_new_string(handle.c_str()));
    return g_variant_builder_end(&b);
  }

  // Runs on the portal's thread for each method call. Notifications are settled first by
  // interface; the rest go by method name, because CreateSession is on both portal interfaces and
  // is answered the same way for each.
  void call(const std::string& sender, const std::string& iface, const std::string& method,
            GVariant* params, GDBusMethodInvocation* inv) {
    GVariantBuilder empty;
    g_variant_builder_init(&empty, G_VARIANT_TYPE("a{sv}"));
    if (iface == "org.freedesktop.Notifications") {
      const char *summary = nullptr, *body = nullptr;
      // The null pointers skip arguments that are not wanted. Summary and body point into params
      // and are copied into notes_ as one string with a newline between them, the form the tests
      // compare.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                    nullptr, nullptr, nullptr);
      {
        std::lock_guard<std::mutex> l(m_);
        notes_.push_back(std::string(summary) + "\n" + body);
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
      return;
    }
    if (method == "CreateSession") {
      GVariant* options = g_variant_get_child_value(params, 0);
      GVariant* results = sessionResult(sender, options);
      // A remote-desktop session is answered but not kept; shortcutSession_ is for the shortcuts
      // interface alone.
      if (iface == "org.freedesktop.portal.GlobalShortcuts") {
        // The lock ends with this block, before respond() does its bus traffic.
        std::lock_guard<std::mutex> l(m_);
        const char* h = nullptr;
        g_variant_lookup(results, "session_handle", "&s", &h);
        shortcutSession_ = h;
      }
      respond(sender, options, inv, 0, results);
      // Dropped after respond(), which still reads the handle token from it.
      g_variant_unref(options);
    } else if (method == "BindShortcuts") {
      const char* session = nullptr;
      GVariantIter* list = nullptr;
      GVariant* options = nullptr;
      // The session text points into params, while list and options are owned here and released
      // below.
      g_variant_get(params, "(&oa(sa{sv})&s@a{sv})", &session, &list, nullptr, &options);
      GVariantBuilder answer;
      g_variant_builder_init(&answer, G_VARIANT_TYPE("a(sa{sv})"));
      std::vector<Shortcut> got;
      const char* id = nullptr;
      GVariant* props = nullptr;
      // Each round hands over a new reference to props, dropped at the end of the body; id stays
      // owned by the list.
      while (g_variant_iter_next(list, "(&s@a{sv})", &id, &props)) {
        // A description or trigger the client left out stays empty instead of failing the bind.
        Shortcut s{id, "", ""};
        const char* v = nullptr;
        if (g_variant_lookup(props, "description", "&s", &v)) s.description = v;
        if (g_variant_lookup(props, "preferred_trigger", "&s", &v)) s.trigger = v;
        got.push_back(s);
        GVariantBuilder p;
        g_variant_builder_init(&p, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&p, "{sv}", "description",
                              g_variant_new_string(s.description.c_str()));
        // The wording differs from the trigger asked for, "Press LOGO+space" against "LOGO+space",
        // so a test can tell that the client shows the portal's answer and not its own request.
        g_variant_builder_add(&p, "{sv}", "trigger_description",
                              g_variant_new_string(("Press " + s.trigger).c_str()));
        g_variant_builder_add(&answer, "(sa{sv})", id, &p);
        g_variant_unref(props);
      }
      g_variant_iter_free(list);
      {
        // Stored before the answer goes out, so a client reacting to the Response finds the record
        // complete. A bind that is then refused is recorded and counted as well.
        std::lock_guard<std::mutex> l(m_);
        bound_ = got;
        boundSession_ = session;
        ++binds_;
      }
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&answer));
      // The list of shortcuts goes along even with a refusing response code; the client has to go
      // by the code.
      respond(sender, options, inv, bindResponse, g_variant_builder_end(&results));
      g_variant_unref(options);
    } else if (method == "SelectDevices") {
      // The options come second here, after the session path, and third in Start, where a string
      // stands between them.
      GVariant* options = g_variant_get_child_value(params, 1);
      respond(sender, options, inv, 0, g_variant_builder_end(&empty));
      g_variant_unref(options);
      // Returns at once because the empty builder has been ended as the results; the cleanup at
      // the bottom would end it a second time.
      return;
    } else if (method == "Start") {
      GVariant* options = g_variant_get_child_value(params, 2);
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
      respond(sender, options, inv, startResponse, g_variant_builder_end(&results));
      g_variant_unref(options);
      return;
    } else if (method == "NotifyKeyboardKeycode") {
      int32_t key = 0;
      uint32_t state = 0;
      g_variant_get(params, "(&oa{sv}iu)", nullptr, nullptr, &key, &state);
      {
        std::lock_guard<std::mutex> l(m_);
        keys_.emplace_back(key, state);
      }
      // The method has no return value, so the reply is empty; it still tells the caller that the
      // key was taken.
      g_dbus_method_invocation_return_value(inv, nullptr);
      return;
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "unknown");
      return;
    }
    // CreateSession and BindShortcuts come here with the builder unused. Ending it gives a
    // floating value, and sinking then dropping that frees it.
    GVariant* e = g_variant_builder_end(&empty);
    g_variant_unref(g_variant_ref_sink(e));
  }

  std::string address_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  // Made and released on the test's side, but used from both threads: by activate() and by
  // respond().
  GDBusConnection* rogue_ = nullptr;
  // Guards the records below it, which the portal's thread writes and the accessors copy.
  std::mutex m_;
  std::vector<Shortcut> bound_;
  std::string boundSession_, shortcutSession_;
  std::vector<std::pair<int, uint32_t>> keys_;
  std::vector<std::string> notes_;
  int binds_ = 0;
};

// Waits for cond while turning the default main context, on which replies and signals for client
// objects in this process are delivered. Plain waitFor() would leave them undelivered and time
// out.
bool pump(const std::function<bool()>& cond) {
  return waitFor(
      [&] {
        // Handles what is pending without blocking, so cond is asked after the events that have
        // already arrived.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return cond();
      },
      20);
}

TEST(Portal, RequestPathsAndTriggers) {
  EXPECT_EQ(ksPortalRequestPath(":1.42", "kestrun1"),
            "/org/freedesktop/portal/desktop/request/1_42/kestrun1");
  EXPECT_EQ(ksPortalRequestPath(":1.2.3", "t"), "/org/freedesktop/portal/desktop/request/1_2_3/t");
  struct Case {
    const char* combo;
    const char* trigger;
  } cases[] = {
      {"cmd+space", "LOGO+space"},
      {"ctrl+alt+k", "CTRL+ALT+k"},
      {"shift+cmd+return", "SHIFT+LOGO+Return"},
      {"f5", "F5"},
  };
  for (const auto& c : cases) {
    uint32_t key = 0, mods = 0;
    ASSERT_TRUE(parseCombo(c.combo, key, mods)) << c.combo;
    // The letter k stays small while Return and F5 get their key names' spelling, and cmd becomes
    // LOGO.
    EXPECT_EQ(ksPortalTrigger(key, mods), c.trigger) << c.combo;
  }
}

// Gives each test a bus of its own and puts its address in the environment, where the client looks
// for the session bus. Without dbus-daemon the test is skipped before its body runs.
struct PortalBus : ::testing::Test {
  InProcess world;
  std::unique_ptr<PrivateBus> bus;
  void SetUp() override {
    if (!ksFindProgram("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
    bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus->address.empty());
    world.setEnv("DBUS_SESSION_BUS_ADDRESS", bus->address);
  }
};

// The toggle and a configured binding are bound in one session with their combos; a press the
// portal reports is the hotkey's, while the same signal from anyone else, or for another
// session, is not; an answer to a request from anyone but the portal is ignored; what the
// desktop bound is shown once.
TEST_F(PortalBus, ShortcutsAreBoundAndPressedThroughThePortalOnly) {
  FakePortal fake(bus->address);
  // Set before start(), as the portal's thread reads it without a lock.
  fake.rogueAnswersFirst = true;
  ASSERT_TRUE(fake.start());
  auto portal = Portal::connect("org.freedesktop.portal.GlobalShortcuts");
  ASSERT_TRUE(portal);
  EXPECT_FALSE(Portal::connect("org.freedesktop.portal.Screenshot"));  // not offered
  std::vector<uint32_t> pressed;
  {
    // The block ends this object's life before the next one is made, which plays the part of a
    // restart.
    PortalHotkeys hk(portal);
    hk.onPressed = [&](uint32_t id) { pressed.push_back(id); };
    EXPECT_TRUE(hk.throughDesktop);
    uint32_t key = 0, mods = 0;
    ASSERT_TRUE(parseCombo("cmd+space", key, mods));
    // Each description comes before its add: it decides the id and the wording sent to the
    // desktop. "toggle" stays as it is, and a path becomes "open:" and the path.
    hk.describe(1, "toggle");
    EXPECT_EQ(hk.add(1, key, mods), 0);
    ASSERT_TRUE(parseCombo("ctrl+alt+t", key, mods));
    hk.describe(2, "/usr/share/applications/org.example.Term.desktop");
    EXPECT_EQ(hk.add(2, key, mods), 0);
    // Nothing is sent for certain until the context turns, so both adds can go out in a single
    // bind; the count of binds further down relies on that.
    ASSERT_TRUE(pump([&] { return fake.bound().size() == 2; }));
    auto bound = fake.bound();
    EXPECT_EQ(bound[0].id, "toggle");
    EXPECT_EQ(bound[0].trigger, "LOGO+space");
    EXPECT_EQ(bound[0].description, "Show or hide kestrun");
    EXPECT_EQ(bound[1].id, "open:/usr/share/applications/org.example.Term.desktop");
    EXPECT_EQ(bound[1].trigger, "CTRL+ALT+t");
    // The session bound is the portal's, not the one another connection claimed first.
    const std::string session = fake.boundSession();
    // shortcutSession_ is written by the genuine CreateSession alone, so a client that took the
    // false handle would differ here.
    EXPECT_EQ(session, fake.shortcutSession());

    // What the desktop answered is shown on screen.
    ASSERT_TRUE(pump([&] { return !fake.notes().empty(); }));
    // The notice names an application by its file name, while the id keeps the full path.
    EXPECT_EQ(fake.notes()[0],
              "Global shortcuts\n“Show or hide kestrun”: Press LOGO+space\n"
              "“kestrun: open org.example.Term.desktop”: Press CTRL+ALT+t");

    fake.activate(session, "toggle", true);                                      // not the portal
    fake.activate("/org/freedesktop/portal/desktop/session/x/other", "toggle");  // not ours
    fake.activate(session, "no-such-shortcut");
    fake.activate(session, "open:/usr/share/applications/org.example.Term.desktop");
    // The unknown session and the unknown id were sent earlier on the same connection, so if they
    // were accepted they would come before this press and spoil the list compared below.
    ASSERT_TRUE(pump([&] { return !pressed.empty(); }));
    fake.activate(session, "toggle");
    ASSERT_TRUE(pump([&] { return pressed.size() >= 2; }));
    // The order is that of the presses, with the numbers given to add(): the application's 2, then
    // the toggle's 1.
    EXPECT_EQ(pressed, (std::vector<uint32_t>{2, 1}));
  }
  // The same answer again (a restart) is not shown again; a different one is.
  {
    PortalHotkeys again(portal);
    uint32_t key = 0, mods = 0;
    ASSERT_TRUE(parseCombo("cmd+space", key, mods));
    // The numbers are 3 and 4 where they were 1 and 2, so the notice must be compared by what the
    // desktop answered, not by the hotkeys' numbers.
    again.describe(3, "toggle");
    again.add(3, key, mods);
    ASSERT_TRUE(parseCombo("ctrl+alt+t", key, mods));
    again.describe(4, "/usr/share/applications/org.example.Term.desktop");
    again.add(4, key, mods);
    // One bind from the first object and one from this one: two adds made together count once.
    ASSERT_TRUE(pump([&] { return fake.binds() == 2; }));
    ASSERT_TRUE(parseCombo("ctrl+alt+e", key, mods));
    again.describe(5, "cmd:emoji.search");
    // An add after the bind leads to another, the third, and its answer now has a line that was
    // not shown before.
    again.add(5, key, mods);
    ASSERT_TRUE(pump([&] { return fake.notes().size() == 2; }));
    EXPECT_EQ(fake.binds(), 3);
    // Had the repeated answer been shown, it would stand at index 1 in place of the notice with
    // the new shortcut.
    EXPECT_NE(fake.notes()[1].find("“kestrun: run emoji.search”: Press CTRL+ALT+e"),
              std::string::npos)
        << fake.notes()[1];
  }
}

// A refusal is told, on screen, in the desktop's words.
TEST_F(PortalBus, ARefusalIsShown) {
  FakePortal fake(bus->address);
  // Response 1 is what the notice words as "cancelled".
  fake.bindResponse = 1;
  ASSERT_TRUE(fake.start());
  auto portal = Portal::connect("org.freedesktop.portal.GlobalShortcuts");
  ASSERT_TRUE(portal);
  PortalHotkeys hk(portal);
  uint32_t key = 0, mods = 0;
  ASSERT_TRUE(parseCombo("cmd+space", key, mods));
  hk.describe(1, "toggle");
  hk.add(1, key, mods);
  ASSERT_TRUE(pump([&] { return !fake.notes().empty(); }));
  EXPECT_EQ(fake.notes()[0],
            "Global shortcuts\nThe desktop refused the global shortcuts (cancelled); bind "
            "`kestrun --toggle` in the desktop's keyboard settings.");
}

// Ctrl+V through the remote-desktop keyboard once the desktop granted it; nothing when it
// refused, and the caller learns so.
TEST_F(PortalBus, PasteGoesThroughTheRemoteDesktopKeyboardWhenGranted) {
  // Both turns share one bus. The fake is destroyed at the end of a turn, which frees the names
  // for the next.
  for (uint32_t response : {0u, 2u}) {
    FakePortal fake(bus->address);
    fake.startResponse = response;
    ASSERT_TRUE(fake.start());
    auto portal = Portal::connect("org.freedesktop.portal.RemoteDesktop");
    ASSERT_TRUE(portal);
    PortalKeyboard kb(portal);
    std::vector<bool> results;
    // The result comes through the callback, since the session must be created, its devices
    // selected and Start answered before a key can be sent.
    kb.sendPaste([&](bool sent) { results.push_back(sent); });
    // Asked before the first has finished, this paste must wait for the same start and get its own
    // result, granted or refused.
    kb.sendPaste([&](bool sent) { results.push_back(sent); });  // while starting
    ASSERT_TRUE(pump([&] { return results.size() == 2; })) << response;
    if (response == 0) {
      EXPECT_EQ(results, (std::vector<bool>{true, true}));
      // Linux key codes with 1 for press and 0 for release: 29 is the left Ctrl, 47 is V. Ctrl
      // goes down first and up last, so V is pressed and released inside it.
      const std::vector<std::pair<int, uint32_t>> once = {{29, 1}, {47, 1}, {47, 0}, {29, 0}};
      // Two pastes of four events each. The callbacks may run before the portal's thread has
      // recorded the keys, hence a wait of its own.
      ASSERT_TRUE(pump([&] { return fake.keys().size() == 8; }));
      auto keys = fake.keys();
      // The two pastes follow one another whole; mixed events would break both comparisons.
      EXPECT_EQ(std::vector(keys.begin(), keys.begin() + 4), once);
      EXPECT_EQ(std::vector(keys.begin() + 4, keys.end()), once);
    } else {
      EXPECT_EQ(results, (std::vector<bool>{false, false}));
      // A refused start sends no key at all, not even a lone Ctrl press that would stay down.
      EXPECT_TRUE(fake.keys().empty());
    }
  }
}

// The launcher on a desktop with the shortcuts portal: it binds the configured combos there,
// and the portal's press of the toggle shows and hides the panel.
TEST(SwayPortal, TheConfiguredCombosAreBoundAndThePortalsPressToggles) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.failure();
  if (!ksFindProgram("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
  if (!ksFindProgram("grim")) GTEST_SKIP() << "grim is not installed";
  Sandbox sb;
  sway.useFor(sb);
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  FakePortal fake(bus.address);
  ASSERT_TRUE(fake.start());
  sb.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  sb.env["KS_NOHOTKEY"] = std::nullopt;
  sb.write(
      "config/kestrun/config",
      "toggle = ctrl+alt+k\nctrl+shift+t = /usr/share/applications/org.example.Term.desktop\n");
  // The colour at the middle of the output before the launcher starts. The panel covers this
  // point, so a different colour means shown and the same colour means hidden.
  const uint32_t background = sway.screenshot().at(640, 400);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  // The launcher is a process with its own main loop, so waitFor() is enough and pump() is not
  // needed.
  ASSERT_TRUE(waitFor([&] { return fake.bound().size() == 2; })) << gui.stderrText();
  auto bound = fake.bound();
  EXPECT_EQ(bound[0].id, "toggle");
  EXPECT_EQ(bound[0].trigger, "CTRL+ALT+k");
  EXPECT_EQ(bound[1].id, "open:/usr/share/applications/org.example.Term.desktop");
  EXPECT_EQ(bound[1].trigger, "CTRL+SHIFT+t");
  // Told on stderr and on screen; the compositor line is not asked for.
  EXPECT_TRUE(waitFor([&] {
    return gui.stderrText().find(
               "kestrun: global shortcuts: “Show or hide kestrun”: Press "
               "CTRL+ALT+k; ") != std::string::npos;
  })) << gui.stderrText();
  EXPECT_TRUE(waitFor([&] { return fake.notes().size() == 1; }));
  EXPECT_EQ(fake.notes()[0].rfind("Global shortcuts\n", 0), 0u);
  EXPECT_EQ(gui.stderrText().find("Wayland has no global hotkeys"), std::string::npos);

  // The launcher's bus address is the fake's, and the session is the one it bound itself, so this
  // press counts as the portal's.
  fake.activate(fake.boundSession(), "toggle");
  ASSERT_TRUE(waitFor([&] { return sway.screenshot().at(640, 400) != background; }))
      << gui.stderrText();
  fake.activate(fake.boundSession(), "toggle");
  EXPECT_TRUE(waitFor([&] { return sway.screenshot().at(640, 400) == background; }));
  // The same press from another connection on the bus does nothing.
  fake.activate(fake.boundSession(), "toggle", true);
  ASSERT_EQ(sb.run({"--show"}).status, 0);  // a request after it, handled in order
  ASSERT_TRUE(waitFor([&] { return sway.screenshot().at(640, 400) != background; }));
  ASSERT_EQ(sb.run({"--hide"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return sway.screenshot().at(640, 400) == background; }));
}

// Without the portal and without a binding in sway's configuration, the first start shows the
// line to add, on screen; later starts do not.
TEST(SwayPortal, WithoutThePortalTheFirstStartShowsTheLineToAdd) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.failure();
  if (!ksFindProgram("dbus-daemon")) GTEST_SKIP() << "no dbus-daemon";
  Sandbox sb;
  sway.useFor(sb);
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  FakePortal fake(bus.address);
  ASSERT_TRUE(fake.start(false));  // notifications only
  sb.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
  sb.env["KS_NOHOTKEY"] = std::nullopt;
  {
    // The sandbox outlives this block, so the second launcher starts with the files the first one
    // left.
    Launcher gui(sb);
    ASSERT_TRUE(gui.alive()) << gui.stderrText();
    ASSERT_TRUE(waitFor([&] { return fake.notes().size() == 1; })) << gui.stderrText();
    EXPECT_EQ(fake.notes()[0],
              "Bind a key to kestrun\nAdd this line to ~/.config/sway/config and reload it:\n"
              "bindsym $mod+space exec kestrun --toggle");
    EXPECT_NE(gui.stderrText().find("kestrun: Wayland has no global hotkeys"), std::string::npos);
    // The marker file is what a later start can go by to keep quiet.
    EXPECT_TRUE(sb.exists("data/toggle-binding-advised"));
  }
  {
    Launcher again(sb);
    ASSERT_TRUE(again.alive()) << again.stderrText();
    // It has registered its toggle (and so decided about the notice) once it answers.
    EXPECT_TRUE(waitFor([&] { return again.snapshot("@same|nopng").rfind("? ", 0) == 0; }));
    // Still the first start's notice. The count means something because the snapshot above was
    // answered after the decision.
    EXPECT_EQ(fake.notes().size(), 1u);
  }
}

TEST(ToggleAdvice, CompositorsGetTheirOwnLine) {
  InProcess world;
  // The three variables are cleared first, so the desktop on which the tests run cannot choose the
  // line.
  world.setEnv("SWAYSOCK", nullptr);
  world.setEnv("I3SOCK", nullptr);
  world.setEnv("HYPRLAND_INSTANCE_SIGNATURE", nullptr);
  EXPECT_EQ(ksToggleBindingLine(), "");
  // With no known compositor there is no line to offer, yet the advice still names the command to
  // bind.
  EXPECT_NE(ksToggleAdvice().find("`kestrun --toggle`"), std::string::npos);
  world.setEnv("I3SOCK", "/run/i3");
  EXPECT_EQ(ksToggleAdvice(),
            "Add this line to ~/.config/i3/config and reload it:\n"
            "bindsym $mod+space exec kestrun --toggle");
  world.setEnv("HYPRLAND_INSTANCE_SIGNATURE", "abc");
  // I3SOCK is still set here, so Hyprland's variable takes precedence over it.
  EXPECT_EQ(ksToggleAdvice(),
            "Add this line to ~/.config/hypr/hyprland.conf and reload it:\n"
            "bind = SUPER, SPACE, exec, kestrun --toggle");
}

// Without the compositor's virtual keyboard, a paste goes through the remote-desktop keyboard
// where the desktop grants it; where it refuses or has none, the text stays on the clipboard
// and the user is told so.
TEST(SwayPortal, PasteWithoutAVirtualKeyboard) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.failure();
  for (const char* tool : {"dbus-daemon", "grim", "wl-paste"}) {
    if (!ksFindProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::vector<std::pair<int, uint32_t>> ctrlV = {{29, 1}, {47, 1}, {47, 0}, {29, 0}};
  enum Desktop { Grants, Refuses, HasNone };
  for (Desktop desktop : {Grants, Refuses, HasNone}) {
    SCOPED_TRACE(desktop);
    Sandbox sb;
    sway.useFor(sb);
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty());
    FakePortal fake(bus.address);
    // Without the shortcuts portal each case begins with the binding line as its first notice, so
    // a second one can only come from the paste.
    fake.shortcuts = false;
    // HasNone takes the interface off the bus, while Refuses keeps it and answers Start with 2.
    // Both must end the same way for the user.
    fake.remoteDesktop = desktop != HasNone;
    fake.startResponse = desktop == Refuses ? 2 : 0;
    ASSERT_TRUE(fake.start());
    sb.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
    sb.env["KS_NOHOTKEY"] = std::nullopt;
    sb.env["KS_NOVKBD"] = "1";
    // Taken anew in each turn, before that turn's launcher is started.
    const uint32_t background = sway.screenshot().at(640, 400);
    Launcher gui(sb);
    ASSERT_TRUE(gui.alive()) << gui.stderrText();
    ASSERT_TRUE(waitFor([&] { return !fake.notes().empty(); }));  // the binding line
    ASSERT_EQ(sb.run({"--show"}).status, 0);
    ASSERT_TRUE(waitFor([&] { return sway.screenshot().at(640, 400) != background; }));
    gui.snapshot("@same|cmd=emoji.🦊|nopng");
    // The text reaches the clipboard in all three cases, whether or not a key can be sent after
    // it.
    EXPECT_TRUE(waitFor([&] { return sway.tool({"wl-paste", "--no-newline"}).out == "🦊"; }));
    if (desktop == Grants) {
      EXPECT_TRUE(waitFor([&] { return fake.keys() == ctrlV; })) << fake.keys().size();
      // A paste that was typed needs no notice; the one counted is the binding line.
      EXPECT_EQ(fake.notes().size(), 1u);
    } else {
      ASSERT_TRUE(waitFor([&] { return fake.notes().size() == 2; })) << gui.stderrText();
      EXPECT_EQ(fake.notes()[1],
                "Copied to the clipboard\nkestrun cannot type into other windows on this "
                "desktop: paste with Ctrl+V.");
      EXPECT_TRUE(fake.keys().empty());
    }
  }
}

}  // namespace
