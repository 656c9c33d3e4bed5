// The desktop backend against a private Xvfb.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/combo.h"
#include "harness/sandbox.h"
#include "harness/xvfb.h"
#include "platform/keymap.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/conn.h"
#include "platform/x11/hotkeys.h"
#include "platform/x11/screens.h"

namespace {

Xvfb* gX = nullptr;

class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    gX = new Xvfb();
    if (gX->ok()) setenv("DISPLAY", gX->display().c_str(), 1);
  }
  void TearDown() override {
    delete gX;
    gX = nullptr;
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
  const uint32_t codes[] = {0,   1,  2,   3,   4,   5,   6,   7,   8,   9,   11,  12,  13,  14,
                            15,  16, 17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,
                            29,  30, 31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,
                            43,  44, 45,  46,  47,  48,  49,  50,  51,  53,  76,  122, 120, 99,
                            118, 96, 97,  98,  100, 101, 109, 103, 111, 105, 107, 113, 106, 64,
                            79,  80, 115, 119, 116, 121, 123, 124, 125, 126};
  EXPECT_EQ(sizeof codes / sizeof *codes, 80u);
  for (uint32_t code : codes) {
    uint32_t sym = ksKeysymForKeyCode(code);
    ASSERT_NE(sym, 0u) << code;
    EXPECT_EQ(ksKeyCodeForKeysym(sym), code) << code;
  }
  EXPECT_EQ(ksKeyCodeForKeysym('K'), 40u);             // upper-case letters are the same key
  EXPECT_EQ(ksKeyCodeForKeysym(0xffe1), 0xFFFFFFFFu);  // Shift_L is no combo key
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

}  // namespace
