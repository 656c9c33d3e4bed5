// The launcher on a real X server: Xvfb with openbox, driven with xdotool, read back with
// xwininfo and xclip. No fixed sleeps: every check polls until it holds.
#include <gtest/gtest.h>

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
    ASSERT_TRUE(x.startWindowManager());
    x.useFor(sb);
  }

  RunResult tool(const std::vector<std::string>& argv) const {
    return ksRun(argv, "", 10, sb.environment());
  }

  std::string mapState() const {
    auto r = tool({"xwininfo", "-name", "kestrun"});
    auto at = r.out.find("Map State: ");
    return at == std::string::npos ? "" : r.out.substr(at + 11, r.out.find('\n', at) - at - 11);
  }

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

  // Losing the focus (a click on the desktop) hides the panel too.
  tool({"xdotool", "key", "ctrl+alt+k"});
  ASSERT_TRUE(waitFor([&] { return focusedName() == "kestrun\n"; }, 10));
  tool({"xdotool", "mousemove", "5", "5", "click", "1"});
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsUnMapped"; }, 10));
}

TEST_F(Desktop, ASecondGrabOfATakenComboIsReported) {
  Launcher first(sb);
  ASSERT_TRUE(first.alive());
  Sandbox other;
  other.env = sb.env;
  other.env["KS_SNAP"] = other.path("snap");
  other.env["KS_CONFIG_DIR"] = other.path("config/kestrun");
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
