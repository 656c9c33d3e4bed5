// The desktop backend against a private Xvfb.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/combo.h"
#include "core/keys.h"
#include "harness/sandbox.h"
#include "harness/xvfb.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/conn.h"
#include "platform/x11/hotkeys.h"
#include "platform/x11/panel.h"
#include "platform/x11/screens.h"
#include "platform/x11/workspace.h"

namespace {

Xvfb* gX = nullptr;
Sandbox* gApps = nullptr;

class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gX = new Xvfb();
    if (gX->ok()) ksSetEnv("DISPLAY", gX->display().c_str());
    // Desktop entries of our own, in place before the first desktop-entry lookup.
    gApps = new Sandbox();
    gApps->write(".local/share/applications/kstest-notes.desktop",
                 "[Desktop Entry]\nType=Application\nName=Ks Notes\nExec=true\n"
                 "StartupWMClass=KsNotesWin\n");
    gApps->write(".local/share/applications/kstest-web.desktop",
                 "[Desktop Entry]\nType=Application\nName=Ks Web\nExec=true\n"
                 "StartupWMClass=crx_kstest\n");
    ksSetEnv("XDG_DATA_HOME", gApps->path(".local/share").c_str());
  }
  void TearDown() override {
    delete gX;
    gX = nullptr;
    delete gApps;
    gApps = nullptr;
  }
};

const auto* kEnv = ::testing::AddGlobalTestEnvironment(new XEnvironment);

X11* display() {
  if (!gX || !gX->ok()) return nullptr;
  return ksX11(false);
}

std::vector<std::string> xenv() {
  std::vector<std::string> env{"DISPLAY=" + gX->display()};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

// Runs a desktop tool while this process keeps answering X events (it may be the owner of
// the selection the tool asks for).
RunResult runServing(X11& x, const std::vector<std::string>& argv) {
  RunResult res;
  bool done = false;
  std::thread t([&] {
    res = ksRun(argv, "", 10, xenv());
    done = true;
  });
  while (!done) {
    x.waitEvent([](xcb_generic_event_t*) { return false; }, 10);
  }
  t.join();
  return res;
}

TEST(X11Keymap, EveryComboKeyHasAKeysymAndBack) {
  // Every key of the combo table (and only those) maps to a keysym that maps back to it.
  int named = 0;
  for (uint32_t code = 0; code < 256; ++code) {
    uint32_t sym = ksKeysymForKey(code);
    if (!keyName(code)) {
      EXPECT_EQ(sym, 0u) << code;
      continue;
    }
    ++named;
    ASSERT_NE(sym, 0u) << keyName(code);
    EXPECT_EQ(ksKeyForKeysym(sym), code) << keyName(code);
  }
  EXPECT_EQ(named, 80);
  EXPECT_EQ(ksKeyForKeysym('K'), 40u);             // upper-case letters are the same key
  EXPECT_EQ(ksKeyForKeysym(0xfe20), 48u);          // Shift+Tab is still tab
  EXPECT_EQ(ksKeyForKeysym(0xffe1), 0xFFFFFFFFu);  // Shift_L is no combo key
}

TEST(X11Hotkeys, GrabFiresAndATakenComboIsRefused) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Hotkeys hk(*x);
  std::vector<uint32_t> pressed;
  hk.onPressed = [&](uint32_t id) { pressed.push_back(id); };
  ASSERT_EQ(hk.add(7, 40, kModCtrl | kModOpt), 0);  // ctrl+opt+k

  // Another client holding a combo makes our grab fail with BadAccess.
  xcb_connection_t* other = xcb_connect(gX->display().c_str(), nullptr);
  auto* otherRoot = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(other);
  xcb_keycode_t* j = xcb_key_symbols_get_keycode(syms, 'j');
  free(xcb_request_check(other,
                         xcb_grab_key_checked(other, 1, otherRoot->root, XCB_MOD_MASK_CONTROL, j[0],
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
  EXPECT_EQ(hk.add(8, 38, kModCtrl), 10);  // ctrl+j

  auto r = ksRun({"xdotool", "key", "ctrl+alt+k"}, "", 10, xenv());
  ASSERT_EQ(r.status, 0) << r.err;
  x->sync();
  EXPECT_TRUE(waitFor(
      [&] {
        x->sync();
        return !pressed.empty();
      },
      5));
  EXPECT_EQ(pressed, std::vector<uint32_t>{7});

  // With Num Lock on the combo still fires.
  ksRun({"xdotool", "key", "Num_Lock"}, "", 10, xenv());
  ksRun({"xdotool", "key", "ctrl+alt+k"}, "", 10, xenv());
  EXPECT_TRUE(waitFor(
      [&] {
        x->sync();
        return pressed.size() == 2;
      },
      5));
  ksRun({"xdotool", "key", "Num_Lock"}, "", 10, xenv());
  hk.remove(7);
  free(j);
  xcb_key_symbols_free(syms);
  xcb_disconnect(other);
}

TEST(X11Hotkeys, AComboHeldByAnEarlierIdIsRefusedAndKeepsFiringIt) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Hotkeys hk(*x);
  std::vector<uint32_t> pressed;
  hk.onPressed = [&](uint32_t id) { pressed.push_back(id); };
  ASSERT_EQ(hk.add(21, 31, kModCtrl | kModShift), 0);   // ctrl+shift+o
  EXPECT_EQ(hk.add(22, 31, kModCtrl | kModShift), 10);  // the same combo again
  hk.remove(22);  // removing the refused one must not drop the first grab
  ksRun({"xdotool", "key", "ctrl+shift+o"}, "", 10, xenv());
  EXPECT_TRUE(waitFor(
      [&] {
        x->sync();
        return !pressed.empty();
      },
      5));
  EXPECT_EQ(pressed, std::vector<uint32_t>{21});
  hk.remove(21);
  EXPECT_EQ(hk.add(22, 31, kModCtrl | kModShift), 0);  // free again
  hk.remove(22);
}

// A layout loaded later moves the combo's key: the hotkey follows it.
TEST(X11Hotkeys, GrabsFollowANewKeyboardLayout) {
  X11* x = display();
  if (!x || !ksFindProgram("setxkbmap")) GTEST_SKIP() << "no Xvfb or setxkbmap";
  X11Hotkeys hk(*x);
  std::vector<uint32_t> pressed;
  hk.onPressed = [&](uint32_t id) { pressed.push_back(id); };
  ASSERT_EQ(hk.add(41, 16, kModCtrl | kModOpt), 0);  // ctrl+opt+y
  // German: Y and Z trade places.
  ASSERT_EQ(ksRun({"setxkbmap", "de"}, "", 10, xenv()).status, 0);
  x->sync();
  ksRun({"xdotool", "key", "ctrl+alt+y"}, "", 10, xenv());
  EXPECT_TRUE(waitFor(
      [&] {
        x->sync();
        return !pressed.empty();
      },
      5));
  EXPECT_EQ(pressed, std::vector<uint32_t>{41});
  hk.remove(41);
  ksRun({"setxkbmap", "us"}, "", 10, xenv());
  x->sync();
}

TEST(X11Clipboard, WritesAreServedAndOthersWritesRead) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Clipboard cb(*x);
  int64_t before = cb.changeCount();
  int64_t mine = cb.setString("kestrün");
  EXPECT_GT(mine, before);
  EXPECT_EQ(cb.changeCount(), mine);
  auto r = runServing(*x, {"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kestrün");

  // Another client takes the selection: we read its text and its change count. (xclip keeps
  // serving in the background, so its output goes nowhere rather than into our pipes.)
  auto w = ksRun(
      {"/bin/sh", "-c", "printf 'from xclip' | xclip -i -selection clipboard >/dev/null 2>&1"}, "",
      10, xenv());
  ASSERT_EQ(w.status, 0);
  EXPECT_TRUE(waitFor(
      [&] {
        x->sync();
        return cb.string() == std::optional<std::string>("from xclip");
      },
      5));
  int64_t theirs = cb.changeCount();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(cb.changeCount(), theirs);  // stable while nothing changes
  EXPECT_EQ(cb.types(), std::vector<std::string>{kPbText});
}

// Puts bytes on the CLIPBOARD with xclip under one target (xclip serves in the background).
void xclipSet(const std::string& target, const std::string& bytes) {
  auto w =
      ksRun({"/bin/sh", "-c", "xclip -i -selection clipboard -t \"$0\" >/dev/null 2>&1", target},
            bytes, 10, xenv());
  ASSERT_EQ(w.status, 0);
}

// A second connection to the display: a process that did not see the clipboard change.
struct FreshConnection {
  X11 x;
  FreshConnection() {
    x.c = xcb_connect(gX->display().c_str(), &x.screenNumber);
    x.screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    x.root = x.screen->root;
    if (auto* ext = xcb_get_extension_data(x.c, &xcb_xfixes_id); ext && ext->present) {
      free(xcb_xfixes_query_version_reply(x.c, xcb_xfixes_query_version(x.c, 5, 0), nullptr));
      x.xfixesEvent = ext->first_event;
    }
  }
  ~FreshConnection() { xcb_disconnect(x.c); }
};

TEST(X11Clipboard, ProcessesAgreeOnTheChangeCountOfAnotherOwner) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Clipboard cb(*x);
  int64_t before = cb.changeCount();
  // xclip answers every target, TIMESTAMP included, with its text.
  xclipSet("UTF8_STRING", "agreed");
  ASSERT_TRUE(waitFor(
      [&] {
        x->sync();
        return cb.changeCount() != before;
      },
      5));
  int64_t count = cb.changeCount();
  EXPECT_NE(count, 0);
  FreshConnection fresh;
  X11Clipboard other(fresh.x);
  EXPECT_EQ(other.changeCount(), count);
  EXPECT_EQ(other.string(), std::optional<std::string>("agreed"));
}

// Events of the clipboard's XFixes subscription reach every handler on the connection.
TEST(X11Clipboard, OwnerChangeEventsAreNotSwallowed) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Clipboard cb(*x);
  int seen = 0;
  int id = x->onEvent([&](xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7f) == x->xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) ++seen;
    return false;
  });
  xclipSet("UTF8_STRING", "observed");
  EXPECT_TRUE(waitFor(
      [&] {
        x->sync();
        return seen > 0;
      },
      5));
  x->removeHandler(id);
}

// KDE's password-manager hint conceals a copy only when its value is "secret".
TEST(X11Clipboard, PasswordManagerHintMeansConcealedOnlyWhenSecret) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Clipboard cb(*x);
  struct Case {
    const char* value;
    bool concealed;
  };
  for (Case c : {Case{"secret", true}, Case{"accepted", false}}) {
    int64_t before = cb.changeCount();
    xclipSet("x-kde-passwordManagerHint", c.value);
    ASSERT_TRUE(waitFor([&] { return cb.changeCount() != before; }, 5));
    auto types = cb.types();
    bool listed = std::find(types.begin(), types.end(), kPbConcealed) != types.end();
    EXPECT_EQ(listed, c.concealed) << c.value;
    EXPECT_EQ(cb.data(kPbConcealed).has_value(), c.concealed) << c.value;
  }
}

// Text is read as UTF-8 only; STRING is served as Latin-1 and TEXT as UTF-8.
TEST(X11Clipboard, TextEncodingsOfOlderTargets) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Clipboard cb(*x);
  int64_t before = cb.changeCount();
  xclipSet("STRING", "kestr\xfcn");  // Latin-1 bytes
  ASSERT_TRUE(waitFor([&] { return cb.changeCount() != before; }, 5));
  EXPECT_EQ(cb.types(), std::vector<std::string>{});
  EXPECT_EQ(cb.string(), std::nullopt);  // never Latin-1 bytes as if they were UTF-8

  cb.setString("kestrün");
  EXPECT_EQ(runServing(*x, {"xclip", "-o", "-selection", "clipboard", "-t", "STRING"}).out,
            "kestr\xfcn");
  EXPECT_EQ(runServing(*x, {"xclip", "-o", "-selection", "clipboard", "-t", "TEXT"}).out,
            "kestrün");
  EXPECT_EQ(runServing(*x, {"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}).out,
            "kestrün");
  cb.setString("ĉ only in UTF-8");
  auto r = runServing(*x, {"xclip", "-o", "-selection", "clipboard", "-t", "STRING"});
  EXPECT_NE(r.status, 0);  // refused
  EXPECT_EQ(r.out, "");
}

// A URI list of another owner: one item per URI, the first URI is the first item's file URL.
TEST(X11Clipboard, UriListsOfOthersAreOneItemPerUri) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Clipboard cb(*x);
  int64_t before = cb.changeCount();
  xclipSet("text/uri-list", "# copied\r\nfile:///tmp/a%20b.txt\r\nfile:///tmp/c.png\r\n");
  ASSERT_TRUE(waitFor([&] { return cb.changeCount() != before; }, 5));
  EXPECT_EQ(cb.types(), std::vector<std::string>{kPbFileURL});
  EXPECT_EQ(cb.data(kPbFileURL), std::optional<std::string>("file:///tmp/a%20b.txt"));
  auto items = cb.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(
      items[0].reps,
      (std::vector<std::pair<std::string, std::string>>{{kPbFileURL, "file:///tmp/a%20b.txt"}}));
  EXPECT_EQ(items[1].reps,
            (std::vector<std::pair<std::string, std::string>>{{kPbFileURL, "file:///tmp/c.png"}}));
}

// An owner that leaves a picture request unanswered and answers it late, just before it
// answers the next request, for text.
TEST(X11Clipboard, ALateAnswerToAnEarlierRequestIsNotTakenForTheNext) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  FreshConnection owner;
  xcb_connection_t* c = owner.x.c;
  xcb_window_t ow = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, ow, owner.x.root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t clip = owner.x.atom("CLIPBOARD"), targets = owner.x.atom("TARGETS"),
                   png = owner.x.atom("image/png"), utf8 = owner.x.atom("UTF8_STRING");
  xcb_set_selection_owner(c, ow, clip, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    xcb_selection_request_event_t held{};
    bool holding = false;
    auto answer = [&](const xcb_selection_request_event_t& req, xcb_atom_t type,
                      const std::string& bytes) {
      uint8_t format = type == XCB_ATOM_ATOM ? 32 : 8;
      uint32_t len = static_cast<uint32_t>(format == 32 ? bytes.size() / 4 : bytes.size());
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, req.property, type, format, len,
                          bytes.data());
      xcb_selection_notify_event_t sn{};
      sn.response_type = XCB_SELECTION_NOTIFY;
      sn.time = req.time;
      sn.requestor = req.requestor;
      sn.selection = req.selection;
      sn.target = req.target;
      sn.property = req.property;
      xcb_send_event(c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&sn));
      xcb_flush(c);
    };
    while (!stop) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c);
      if (!ev) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if ((ev->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        auto req = *reinterpret_cast<xcb_selection_request_event_t*>(ev);
        if (req.target == targets) {
          xcb_atom_t list[] = {targets, utf8, png};
          answer(req, XCB_ATOM_ATOM, std::string(reinterpret_cast<char*>(list), sizeof list));
        } else if (req.target == png) {
          held = req;  // answered only later
          holding = true;
        } else if (req.target == utf8) {
          if (holding) {
            // The late answer; a requestor that takes it reads and deletes its property.
            uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, held.requestor, XCB_CW_EVENT_MASK, &mask);
            answer(held, png, "stale picture");
            holding = false;
            for (int i = 0; i < 60; ++i) {  // up to 300 ms for the requestor to take it
              xcb_generic_event_t* pe = xcb_poll_for_event(c);
              bool deleted =
                  pe && (pe->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                  reinterpret_cast<xcb_property_notify_event_t*>(pe)->state == XCB_PROPERTY_DELETE;
              free(pe);
              if (deleted) break;
              if (!pe) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
          }
          answer(req, utf8, "fresh text");
        }
      }
      free(ev);
    }
  });
  X11Clipboard cb(*x);
  EXPECT_EQ(cb.data(kPbPNG), std::nullopt);  // unanswered: given up after a while
  EXPECT_EQ(cb.data(kPbText), std::optional<std::string>("fresh text"));
  stop = true;
  server.join();
}

TEST(X11Clipboard, LargeDataTravelsInChunks) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Clipboard cb(*x);
  std::string big(3 * 1024 * 1024, 'z');
  big[12345] = 'A';
  cb.setString(big);
  auto r = runServing(*x, {"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(r.out.size(), big.size());
  EXPECT_EQ(r.out, big);
}

TEST(X11Screens, MonitorsInBottomLeftCoordinates) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Screens screens(*x);
  auto list = screens.screens();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].frame, (KsRect{0, 0, 1920, 1080}));
  auto p = screens.pointer();
  ASSERT_TRUE(p);
}

// A client window of another program: its class, process id and window type.
xcb_window_t fakeClient(X11& x, const std::string& cls, uint32_t pid, const char* type) {
  xcb_window_t w = xcb_generate_id(x.c);
  xcb_create_window(x.c, XCB_COPY_FROM_PARENT, w, x.root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  std::string wmClass = cls + '\0' + cls + '\0';
  xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wmClass.size()), wmClass.data());
  xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                      1, &pid);
  xcb_atom_t t = x.atom(type);
  xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                      32, 1, &t);
  return w;
}

TEST(X11Workspace, RegularAppsLeaveOutTheDesktopAndDocks) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  std::vector<xcb_window_t> list{
      fakeClient(*x, "KsDesktop", 4001, "_NET_WM_WINDOW_TYPE_DESKTOP"),
      fakeClient(*x, "KsEditor", 4002, "_NET_WM_WINDOW_TYPE_NORMAL"),
      fakeClient(*x, "KsDock", 4003, "_NET_WM_WINDOW_TYPE_DOCK"),
      fakeClient(*x, "KsEditor", 4002, "_NET_WM_WINDOW_TYPE_DIALOG"),
      fakeClient(*x, "KsViewer", 4004, "_NET_WM_WINDOW_TYPE_NORMAL"),
  };
  // As a window manager would list them.
  xcb_change_property(x->c, XCB_PROP_MODE_REPLACE, x->root, x->atom("_NET_CLIENT_LIST"),
                      XCB_ATOM_WINDOW, 32, static_cast<uint32_t>(list.size()), list.data());
  x->sync();
  X11Workspace ws(*x);
  std::vector<std::pair<std::string, int>> got;
  for (const RunningApp& a : ws.runningApps()) got.emplace_back(a.name, a.pid);
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, int>>{{"KsEditor", 4002}, {"KsViewer", 4004}}));
  xcb_delete_property(x->c, x->root, x->atom("_NET_CLIENT_LIST"));
  for (xcb_window_t w : list) xcb_destroy_window(x->c, w);
  x->sync();
}

TEST(X11Workspace, AccessibilityTrustIsAlwaysGrantedUnlessTheIntegerOverrideSaysZero) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Workspace ws(*x);
  ksSetEnv("KS_AXTRUST", nullptr);
  EXPECT_TRUE(ws.accessibilityTrusted());
  struct Case {
    const char* value;
    bool trusted;
  };
  for (Case c : {Case{"1", true}, Case{"2", true}, Case{"0", false}, Case{"00", false},
                 Case{"no", false}, Case{"", false}}) {
    ksSetEnv("KS_AXTRUST", c.value);
    EXPECT_EQ(ws.accessibilityTrusted(), c.trusted) << "'" << c.value << "'";
  }
  ksSetEnv("KS_AXTRUST", nullptr);
}

// The frontmost application is the desktop entry of the active window: by StartupWMClass
// against the window's class, else against its instance.
TEST(X11Workspace, FrontmostAppFromTheActiveWindowsClass) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  X11Workspace ws(*x);
  struct Case {
    std::string instance, klass;
    std::string name, entry;
  };
  for (const Case& c : {Case{"notes", "KsNotesWin", "Ks Notes", "kstest-notes.desktop"},
                        Case{"crx_kstest", "KsBrowser", "Ks Web", "kstest-web.desktop"},
                        Case{"other", "KsUnknown", "KsUnknown", ""}}) {
    xcb_window_t w = fakeClient(*x, c.instance, 4100, "_NET_WM_WINDOW_TYPE_NORMAL");
    std::string wmClass = c.instance + '\0' + c.klass + '\0';
    xcb_change_property(x->c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    xcb_change_property(x->c, XCB_PROP_MODE_REPLACE, x->root, x->atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &w);
    x->sync();
    auto front = ws.frontmostApp();
    ASSERT_TRUE(front) << c.klass;
    EXPECT_EQ(front->name, c.name);
    EXPECT_EQ(front->pid, 4100);
    EXPECT_EQ(front->path,
              c.entry.empty() ? "" : gApps->path(".local/share/applications/" + c.entry));
    xcb_destroy_window(x->c, w);
  }
  xcb_delete_property(x->c, x->root, x->atom("_NET_ACTIVE_WINDOW"));
  x->sync();
}

// The paste keystroke reaches the focused window as Control+V alone, even while the user
// still holds the hotkey's modifiers; they are held again afterwards.
TEST(X11Workspace, PasteIsControlVAloneWhileOtherModifiersAreHeld) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  xcb_window_t w = xcb_generate_id(x->c);
  uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
  xcb_create_window(x->c, XCB_COPY_FROM_PARENT, w, x->root, 0, 0, 50, 50, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_map_window(x->c, w);
  x->sync();
  xcb_set_input_focus(x->c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
  x->sync();
  std::vector<std::pair<uint32_t, uint16_t>> presses;  // (keysym, state)
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(x->c);
  int id = x->onEvent([&](xcb_generic_event_t* ev) {
    if ((ev->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    auto* kp = reinterpret_cast<xcb_key_press_event_t*>(ev);
    if (kp->event != w) return false;
    presses.emplace_back(xcb_key_symbols_get_keysym(syms, kp->detail, 0), kp->state);
    return true;
  });
  ASSERT_EQ(ksRun({"xdotool", "keydown", "alt"}, "", 10, xenv()).status, 0);
  x->sync();
  presses.clear();
  X11Workspace ws(*x);
  ws.sendPaste();
  EXPECT_TRUE(waitFor(
      [&] {
        x->sync();
        for (auto& [sym, state] : presses) {
          if (sym == 'v') return true;
        }
        return false;
      },
      5));
  const uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;
  for (auto& [sym, state] : presses) {
    if (sym == 'v') {
      EXPECT_EQ(state & mods, XCB_MOD_MASK_CONTROL);
    }
  }
  // Alt is down again, as the user holds it.
  auto* km = xcb_query_keymap_reply(x->c, xcb_query_keymap(x->c), nullptr);
  xcb_keycode_t* alt = xcb_key_symbols_get_keycode(syms, 0xffe9);  // Alt_L
  ASSERT_TRUE(km && alt);
  EXPECT_TRUE(km->keys[alt[0] / 8] & (1 << (alt[0] % 8)));
  free(km);
  free(alt);
  ksRun({"xdotool", "keyup", "alt"}, "", 10, xenv());
  x->removeHandler(id);
  xcb_key_symbols_free(syms);
  xcb_destroy_window(x->c, w);
  x->sync();
}

// With a scale of 2, screens and the pointer are in points and the panel is placed in points:
// the home position of a 1920 × 1080-pixel screen is centred in pixels too.
TEST(X11Screens, ScaledScreensAndPanelPositionAreInPoints) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  ksSetEnv("GDK_SCALE", "2");
  X11Screens screens(*x);
  auto panel = std::make_unique<X11Panel>(*x);
  ksSetEnv("GDK_SCALE", nullptr);
  ASSERT_EQ(panel->scale(), 2.0);
  auto list = screens.screens();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].frame, (KsRect{0, 0, 960, 540}));
  ksRun({"xdotool", "mousemove", "1000", "200"}, "", 10, xenv());
  auto p = screens.pointer();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::pair<double, double>{500, 440}));

  // The launcher's home origin for that frame: (960 × 0.5 − 375, 540 − 540 × 0.24 − 474).
  panel->create(750, 474);
  panel->moveTo(105, -64);
  x->sync();
  xcb_window_t win = 0;
  auto* tree = xcb_query_tree_reply(x->c, xcb_query_tree(x->c, x->root), nullptr);
  ASSERT_TRUE(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    xcb_window_t c = xcb_query_tree_children(tree)[i];
    if (ksX11Property(*x, c, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == "kestrun" &&
        c != x->utilityWindow()) {
      win = c;
    }
  }
  free(tree);
  ASSERT_NE(win, 0u);
  auto* geo = xcb_get_geometry_reply(x->c, xcb_get_geometry(x->c, win), nullptr);
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->x, 210);  // (1920 − 1500) / 2
  EXPECT_EQ(geo->y, 260);  // 1080 − (−64 + 474) × 2
  EXPECT_EQ(geo->width, 1500);
  EXPECT_EQ(geo->height, 948);
  free(geo);

  // The panel's window goes with it.
  panel.reset();
  x->sync();
  xcb_generic_error_t* err = nullptr;
  geo = xcb_get_geometry_reply(x->c, xcb_get_geometry(x->c, win), &err);
  EXPECT_FALSE(geo);
  free(geo);
  free(err);
}

// A drawing pass that waits for the server to finish reading the last image does not handle
// the keys that arrive meanwhile (a key handler would draw again inside the pass): they are
// handled on the next turn, in order.
TEST(X11Panel, KeysArrivingDuringAPassWaitForTheNextTurn) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  auto panel = std::make_unique<X11Panel>(*x);
  panel->create(750, 474);
  xcb_window_t win = 0;
  auto* tree = xcb_query_tree_reply(x->c, xcb_query_tree(x->c, x->root), nullptr);
  ASSERT_TRUE(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    xcb_window_t c = xcb_query_tree_children(tree)[i];
    if (ksX11Property(*x, c, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == "kestrun" &&
        c != x->utilityWindow()) {
      win = c;
    }
  }
  free(tree);
  ASSERT_NE(win, 0u);
  int keys = 0;
  int passes = 0;
  bool inPass = false;
  bool keyInPass = false;
  panel->onKey = [&](const PanelKey&) {
    ++keys;
    keyInPass = keyInPass || inPass;
  };
  std::vector<unsigned char> image(750 * 474 * 4, 0x80);
  auto pass = [&] {
    inPass = true;
    panel->present(image.data(), 750, 474, 750 * 4);
    ++passes;
    inPass = false;
  };
  pass();
  // A key press sent to the panel before the next pass.
  xcb_key_press_event_t kp{};
  kp.response_type = XCB_KEY_PRESS;
  kp.event = win;
  kp.root = x->root;
  kp.detail = 38;
  xcb_send_event(x->c, 0, win, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&kp));
  free(xcb_get_input_focus_reply(x->c, xcb_get_input_focus(x->c), nullptr));
  pass();
  pass();
  EXPECT_EQ(passes, 3);
  EXPECT_FALSE(keyInPass);
  x->pump();
  EXPECT_EQ(keys, 1);
  EXPECT_FALSE(keyInPass);
}

// The server's word that it has read an image, handled by the loop like any event, frees the
// shared segment: the next pass does not wait for a word that has already come.
TEST(X11Panel, TheServerHavingReadAnImageIsNoticedBetweenPasses) {
  X11* x = display();
  if (!x) GTEST_SKIP() << "no Xvfb";
  auto panel = std::make_unique<X11Panel>(*x);
  panel->create(750, 474);
  std::vector<unsigned char> image(750 * 474 * 4, 0x80);
  panel->present(image.data(), 750, 474, 750 * 4);
  if (!panel->imageInUse()) GTEST_SKIP() << "no shared memory on this server";
  EXPECT_TRUE(waitFor(
      [&] {
        x->sync();
        return !panel->imageInUse();
      },
      5));
}

}  // namespace
