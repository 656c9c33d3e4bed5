// The launcher on a real X server: Xvfb with openbox, driven with xdotool, read back with
// xwininfo and xclip. No fixed sleeps: every check polls until it holds.
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <cstring>

#include <string>
#include <vector>

#include "harness/sandbox.h"
#include "harness/xvfb.h"

namespace {

struct Desktop : ::testing::Test {
  Xvfb x;
  Sandbox sb;

  void SetUp() override {
    if (!x.ok() || !ksFindProgram("xdotool")) GTEST_SKIP() << "no Xvfb or xdotool";
    ASSERT_TRUE(x.startWindowManager()) << x.windowManagerLog();
    x.useFor(sb);
  }

  RunResult tool(const std::vector<std::string>& argv) const {
    return ksRun(argv, "", 10, sb.environment());
  }

  std::string mapState() const { return x.panelMapState(); }

  std::string focusedName() const {
    return tool({"xdotool", "getwindowfocus", "getwindowname"}).out;
  }
};

TEST_F(Desktop, HotkeyShowsTypingAnswersReturnCopiesEscapeHides) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+k"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return mapState() == "IsViewable"; }, 10)) << gui.stderrText();
  ASSERT_TRUE(waitFor([&] { return focusedName() == "kestrun\n"; }, 10));

  // Centred at 24 % from the top of the 1920 × 1080 screen.
  auto info = tool({"xwininfo", "-name", "kestrun"}).out;
  EXPECT_NE(info.find("Absolute upper-left X:  585\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  259\n"), std::string::npos) << info;

  tool({"xdotool", "type", "--delay", "20", "2+2"});
  // A snapshot first handles every key already sent to the panel.
  EXPECT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").find("? 2+2 [") == 0; }, 10));
  tool({"xdotool", "key", "Return"});
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsUnMapped"; }, 10));
  EXPECT_TRUE(waitFor(
      [&] {
        return tool({"xclip", "-o", "-selection", "clipboard"}).out == "4";
      },
      10));

  tool({"xdotool", "key", "ctrl+alt+k"});
  ASSERT_TRUE(waitFor([&] { return mapState() == "IsViewable"; }, 10));
  ASSERT_TRUE(waitFor([&] { return focusedName() == "kestrun\n"; }, 10));
  tool({"xdotool", "key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsUnMapped"; }, 10));

  // The toggle hotkey pressed while the panel has the focus hides it.
  tool({"xdotool", "key", "ctrl+alt+k"});
  ASSERT_TRUE(waitFor([&] { return focusedName() == "kestrun\n"; }, 10));
  tool({"xdotool", "key", "ctrl+alt+k"});
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsUnMapped"; }, 10));

  // Losing the focus (a click on the desktop) hides the panel too.
  tool({"xdotool", "key", "ctrl+alt+k"});
  ASSERT_TRUE(waitFor([&] { return focusedName() == "kestrun\n"; }, 10));
  tool({"xdotool", "mousemove", "5", "5", "click", "1"});
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsUnMapped"; }, 10));
}

// A layout loaded while the launcher runs decides what keys type from then on.
TEST_F(Desktop, ANewKeyboardLayoutTakesEffect) {
  if (!ksFindProgram("setxkbmap")) GTEST_SKIP() << "no setxkbmap";
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+k"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return focusedName() == "kestrun\n"; }, 10));
  // German: Y and Z trade places.
  ASSERT_EQ(tool({"setxkbmap", "de"}).status, 0);
  tool({"xdotool", "type", "--delay", "20", "zy"});
  EXPECT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").find("? zy [") == 0; }, 10))
      << gui.snapshot("@same|nopng").substr(0, 40);
}

// When the server closes kestrun's connection (the session ends, xkill) the process ends
// instead of waiting on a dead connection.
TEST_F(Desktop, ALostDisplayEndsTheProcess) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  auto ids = tool({"xdotool", "search", "--name", "^kestrun$"}).out;
  ASSERT_FALSE(ids.empty());
  ASSERT_EQ(tool({"xkill", "-id", ids.substr(0, ids.find('\n'))}).status, 0);
  EXPECT_TRUE(waitFor([&] { return !gui.alive(); }, 10)) << gui.stderrText();
  EXPECT_NE(gui.stderrText().find("kestrun: lost the connection to the display"), std::string::npos)
      << gui.stderrText();
}

// A hidden launcher whose X server goes away ends too, and so does one that renews itself
// (or starts) after the server is gone.
TEST_F(Desktop, AKilledServerEndsAHiddenLauncher) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  // Shown and hidden once, so that the panel and its window exist.
  tool({"xdotool", "key", "ctrl+alt+k"});
  ASSERT_TRUE(waitFor([&] { return mapState() == "IsViewable"; }, 10));
  tool({"xdotool", "key", "ctrl+alt+k"});
  ASSERT_TRUE(waitFor([&] { return mapState() == "IsUnMapped"; }, 10));
  x.killServer();
  EXPECT_TRUE(waitFor([&] { return !gui.alive(); }, 20)) << gui.stderrText();
  EXPECT_NE(gui.stderrText().find("kestrun: lost the connection to the display"), std::string::npos)
      << gui.stderrText();
}

TEST_F(Desktop, ALauncherWithoutItsDisplayEnds) {
  x.killServer();
  Launcher gui(sb, {}, false);
  EXPECT_TRUE(waitFor([&] { return !gui.alive(); }, 20)) << gui.stderrText();
  EXPECT_NE(gui.stderrText().find("kestrun: cannot open display " + x.display()), std::string::npos)
      << gui.stderrText();
}

// The wheel scrolls a text view 12 points a notch: up towards the top, down towards the end.
TEST_F(Desktop, TheWheelScrollsByLines) {
  std::string doc;
  for (int i = 1; i <= 60; ++i) doc += "Line " + std::to_string(i) + "\n\n";
  sb.write("doc.md", doc);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+k"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return mapState() == "IsViewable"; }, 10));
  auto offset = [&] {
    std::string snap = gui.snapshot("@same|nopng");
    auto at = snap.find("\n^ ");
    return at == std::string::npos ? -1 : std::atoi(snap.c_str() + at + 3);
  };
  // A text view opens at its end.
  gui.snapshot("@same|text=" + sb.path("doc.md") + "|nopng");
  const int end = offset();
  ASSERT_GT(end, 100);
  // The middle of the list area of the panel at (585, 259).
  tool({"xdotool", "mousemove", "960", "500", "click", "4", "click", "4"});
  EXPECT_TRUE(waitFor([&] { return offset() == end - 24; }, 10)) << offset();
  tool({"xdotool", "click", "5"});
  EXPECT_TRUE(waitFor([&] { return offset() == end - 12; }, 10)) << offset();
}

TEST_F(Desktop, ASecondGrabOfATakenComboIsReported) {
  Launcher first(sb);
  ASSERT_TRUE(first.alive());
  Sandbox other;
  other.env = sb.env;
  other.env["KS_SNAP"] = other.path("snap");
  other.env["KS_CONFIG_DIR"] = other.path("config/kestrun");
  other.env["XDG_RUNTIME_DIR"] = other.path("runtime");  // a launcher of another user
  Launcher second(other);
  ASSERT_TRUE(second.alive());
  EXPECT_TRUE(waitFor(
      [&] {
        return second.stderrText().find("kestrun: could not register ctrl+opt+k (10)\n") !=
               std::string::npos;
      },
      10))
      << "first:\n"
      << first.stderrText() << "second:\n"
      << second.stderrText();
  EXPECT_EQ(first.stderrText().find("could not register"), std::string::npos);
}

}  // namespace

namespace {

// A command-line process that writes the CLIPBOARD leaves a small server behind that answers
// until another client takes the selection.
TEST_F(Desktop, CommandLineClipboardWritesOutliveTheProcess) {
  auto w = sb.run({"--run", "snippets", "pb-set", "served after exit"});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(tool({"xclip", "-o", "-selection", "clipboard"}).out, "served after exit");
  EXPECT_EQ(sb.run({"--run", "snippets", "pb-get"}).out, "served after exit");
  auto take =
      ksRun({"/bin/sh", "-c", "printf other | xclip -i -selection clipboard >/dev/null 2>&1"}, "",
            10, sb.environment());
  ASSERT_EQ(take.status, 0);
  EXPECT_TRUE(waitFor(
      [&] {
        return tool({"pgrep", "-f", "--run snippets pb-set"}).status != 0;  // the server is gone
      },
      10));
  EXPECT_EQ(sb.run({"--run", "snippets", "pb-get"}).out, "other");
}

}  // namespace

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(r);
  return a;
}

// Adds a RandR monitor (x, 0, 1920 × 1080), taking the screen's output when `output` is not
// 0. The request is written out by hand: libxcb's xcb_randr_set_monitor closes the connection
// here with a request-length error.
bool setMonitor(xcb_connection_t* c, xcb_window_t root, const char* name, bool primary, int16_t x,
                uint32_t output) {
  uint8_t req[36] = {};
  const uint16_t nOutput = output ? 1 : 0, w = 1920, h = 1080;
  const uint32_t mmW = 508, mmH = 286;
  xcb_atom_t a = internAtom(c, name);
  std::memcpy(req + 4, &root, 4);
  std::memcpy(req + 8, &a, 4);
  req[12] = primary;
  std::memcpy(req + 14, &nOutput, 2);
  std::memcpy(req + 16, &x, 2);
  std::memcpy(req + 20, &w, 2);
  std::memcpy(req + 22, &h, 2);
  std::memcpy(req + 24, &mmW, 4);
  std::memcpy(req + 28, &mmH, 4);
  std::memcpy(req + 32, &output, 4);
  iovec parts[4] = {};
  parts[2].iov_base = req;
  parts[2].iov_len = 32 + 4u * nOutput;
  static const xcb_protocol_request_t kind = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
  xcb_void_cookie_t ck{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &kind)};
  xcb_generic_error_t* err = xcb_request_check(c, ck);
  free(err);
  return !err;
}

// Two side-by-side monitors on a 3840 × 1080 screen.
bool splitIntoTwoMonitors(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool ok = !xcb_connection_has_error(c);
  if (ok) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 6), nullptr));
    auto* res = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root), nullptr);
    ok = res && res->num_outputs > 0;
    if (ok) {
      uint32_t output = xcb_randr_get_screen_resources_current_outputs(res)[0];
      ok = setMonitor(c, root, "LEFT", true, 0, output) &&
           setMonitor(c, root, "RIGHT", false, 1920, 0);
    }
    free(res);
  }
  xcb_disconnect(c);
  return ok;
}

TEST(DesktopMonitors, PanelOpensOnTheMonitorUnderThePointer) {
  Xvfb x("3840x1080x24");
  if (!x.ok() || !ksFindProgram("xdotool")) GTEST_SKIP() << "no Xvfb or xdotool";
  ASSERT_TRUE(x.startWindowManager()) << x.windowManagerLog();
  ASSERT_TRUE(splitIntoTwoMonitors(x.display()));
  Sandbox sb;
  x.useFor(sb);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  auto tool = [&](const std::vector<std::string>& argv) {
    return ksRun(argv, "", 10, sb.environment());
  };
  auto origin = [&] {
    auto info = tool({"xwininfo", "-name", "kestrun"}).out;
    auto num = [&](const std::string& label) {
      auto at = info.find(label);
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
    };
    return std::pair<int, int>{num("Absolute upper-left X:"), num("Absolute upper-left Y:")};
  };
  struct Case {
    int pointerX;
    int panelX;
  };
  // Centred across each monitor (1920 - 750) / 2 = 585 from its left, 24 % from the top.
  for (Case c : {Case{2500, 1920 + 585}, Case{100, 585}, Case{3800, 1920 + 585}}) {
    tool({"xdotool", "mousemove", std::to_string(c.pointerX), "500"});
    tool({"xdotool", "key", "ctrl+alt+k"});
    EXPECT_TRUE(waitFor(
        [&] {
          return origin() == std::pair<int, int>{c.panelX, 259};
        },
        10))
        << c.pointerX << ": " << origin().first << "," << origin().second;
    tool({"xdotool", "key", "Escape"});
    EXPECT_TRUE(waitFor([&] { return x.panelMapState() == "IsUnMapped"; }, 10));
  }
}

}  // namespace
