// The launcher as a Linux desktop user meets it, on Xvfb with openbox: Ctrl where the panel's
// keys say cmd, a toggle hotkey another client holds, one launcher per user and the requests
// of window-manager bindings. No fixed sleeps: every check polls until it holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "harness/sandbox.h"
#include "harness/xvfb.h"

namespace {

struct LinuxDesktop : ::testing::Test {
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
  bool focused() const {
    return tool({"xdotool", "getwindowfocus", "getwindowname"}).out == "kestrun\n";
  }
  // Shows the panel with the toggle hotkey and waits until it has the keyboard.
  bool showWithHotkey() {
    tool({"xdotool", "key", "ctrl+alt+k"});
    return waitFor([&] { return focused(); }, 10);
  }
};

// The panel's image after a fresh snapshot (a whole PNG: it ends with its IEND chunk).
std::string panelPng(Launcher& gui, const Sandbox& sb) {
  const std::string path = sb.path("snap.png");
  unlink(path.c_str());
  gui.snapshot("@same");
  std::string png;
  waitFor(
      [&] {
        png = ksReadFile(path).value_or("");
        return png.size() > 12 && png.compare(png.size() - 8, 4, "IEND") == 0;
      },
      10);
  return png;
}

// A sleep this test started, and how it ended.
struct Sleeper {
  pid_t pid;
  explicit Sleeper(const std::vector<std::string>& env) {
    SpawnOptions o;
    o.argv = {"sleep", "1000"};
    o.env = env;
    pid = ksSpawn(o).value_or(-1);
  }
  ~Sleeper() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  int ended() {
    int st = 0;
    if (pid <= 0 || waitpid(pid, &st, WNOHANG) != pid) return 0;
    pid = -1;
    return WIFSIGNALED(st) ? WTERMSIG(st) : -1;
  }
};

TEST_F(LinuxDesktop, CtrlReturnRunsTheAlternateActionOfARow) {
  Sleeper sleeper(sb.environment());
  ASSERT_GT(sleeper.pid, 0);
  const std::string pid = std::to_string(sleeper.pid);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(showWithHotkey());
  // The process list filtered to the sleep: Return would send TERM, its alternate KILL.
  std::string dump = gui.snapshot("kill process|enter|q=" + pid + "|nopng");
  ASSERT_NE(dump.find("\n> sleep | pid " + pid + " · "), std::string::npos) << dump;
  ASSERT_TRUE(waitFor([&] { return focused(); }, 10));
  tool({"xdotool", "key", "ctrl+Return"});
  int sig = 0;
  EXPECT_TRUE(waitFor([&] { return (sig = sleeper.ended()) != 0; }, 20)) << gui.stderrText();
  EXPECT_EQ(sig, SIGKILL);
}

TEST_F(LinuxDesktop, CtrlKeysEditTheFieldAndDriveViews) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(showWithHotkey());
  tool({"xdotool", "type", "--delay", "20", "hello world"});
  ASSERT_TRUE(
      waitFor([&] { return gui.snapshot("@same|nopng").rfind("? hello world [", 0) == 0; }, 10));
  // Ctrl+A, Ctrl+X cut the whole text to the clipboard; Ctrl+V twice pastes it twice.
  tool({"xdotool", "key", "ctrl+a", "ctrl+x"});
  EXPECT_TRUE(waitFor(
      [&] {
        return tool({"xclip", "-o", "-selection", "clipboard"}).out == "hello world";
      },
      10));
  EXPECT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").rfind("?  [", 0) == 0; }, 10));
  tool({"xdotool", "key", "ctrl+v", "ctrl+v", "ctrl+BackSpace"});
  EXPECT_TRUE(waitFor(
      [&] { return gui.snapshot("@same|nopng").rfind("? hello worldhello  [", 0) == 0; }, 10))
      << gui.snapshot("@same|nopng");
  // Ctrl+C copies the selection.
  tool({"xdotool", "key", "ctrl+a", "ctrl+c"});
  EXPECT_TRUE(waitFor(
      [&] {
        return tool({"xclip", "-o", "-selection", "clipboard"}).out == "hello worldhello ";
      },
      10));

  // A text view: Ctrl+Return is its alternate verb, Ctrl+N its cmd+n key.
  sb.write("doc.md", "# Notes\n");
  gui.snapshot("@same|text=" + sb.path("doc.md") + "|nopng");
  ASSERT_TRUE(waitFor([&] { return focused(); }, 10));
  tool({"xdotool", "type", "--delay", "20", "quiet"});
  tool({"xdotool", "key", "ctrl+Return"});
  EXPECT_TRUE(waitFor([&] { return sb.read("doc.md") == "# Notes\n\n\n> QUIET\n"; }, 10))
      << sb.read("doc.md");
  tool({"xdotool", "key", "ctrl+n"});
  EXPECT_TRUE(waitFor([&] { return sb.read("doc.md").empty(); }, 10)) << sb.read("doc.md");
}

// The footer names the keys a PC keyboard has; the PNG is the panel as drawn.
TEST_F(LinuxDesktop, TheFooterShowsCtrlForTheHotkeyAction) {
  sb.write("xdg-data/applications/editor.desktop",
           "[Desktop Entry]\nType=Application\nName=Editor\nExec=true\n");
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(showWithHotkey());
  tool({"xdotool", "type", "--delay", "20", "editor"});
  ASSERT_TRUE(waitFor(
      [&] { return gui.snapshot("@same|nopng").find("\n> Editor") != std::string::npos; }, 10));
  const std::string footer = panelPng(gui, sb);
  ASSERT_FALSE(footer.empty());
  // Ctrl+K records a hotkey: the notice names Super, Alt and Ctrl; the dump keeps its glyphs.
  tool({"xdotool", "key", "ctrl+k"});
  EXPECT_TRUE(waitFor(
      [&] {
        return gui.snapshot("@same|nopng").find("Press keys… | Use ⌘ ⌥ or ⌃ (or an F-key)") !=
               std::string::npos;
      },
      10));
  const std::string recording = panelPng(gui, sb);
  ASSERT_FALSE(recording.empty());
  EXPECT_NE(footer, recording);
  if (const char* keep = std::getenv("TEST_PNG_DIR")) {
    ksWriteFileAtomic(std::string(keep) + "/footer.png", footer);
    ksWriteFileAtomic(std::string(keep) + "/recording.png", recording);
  }
  tool({"xdotool", "key", "ctrl+alt+e"});
  EXPECT_TRUE(waitFor(
      [&] {
        return ksReadFile(sb.path("config/kestrun/config")).value_or("").find("ctrl+opt+e = ") !=
               std::string::npos;
      },
      10));
}

// Another client holds ctrl+alt+k (the test's own grab), so the launcher's first start opens
// the panel on the recording of another toggle; the one recorded then works.
TEST_F(LinuxDesktop, ATakenToggleOpensTheNoticeOnStart) {
  xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(c, xcb_disconnect);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, 'k');
  ASSERT_NE(codes, nullptr);
  xcb_generic_error_t* err = xcb_request_check(
      c, xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, codes[0],
                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  free(codes);
  xcb_key_symbols_free(syms);
  ASSERT_EQ(err, nullptr);

  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsViewable"; }, 20)) << gui.stderrText();
  EXPECT_NE(gui.stderrText().find("kestrun: could not register ctrl+opt+k (10)\n"),
            std::string::npos);
  EXPECT_NE(gui.snapshot("@same|nopng")
                .find("# Set Hotkey\n> kestrun → Press keys… | Use ⌘ ⌥ or ⌃ (or an F-key)\n"),
            std::string::npos)
      << gui.snapshot("@same|nopng");
  if (const char* keep = std::getenv("TEST_PNG_DIR")) {
    ksWriteFileAtomic(std::string(keep) + "/taken.png", panelPng(gui, sb));
  }
  ASSERT_TRUE(waitFor([&] { return focused(); }, 10));
  tool({"xdotool", "key", "ctrl+alt+j"});
  EXPECT_TRUE(waitFor(
      [&] {
        return ksReadFile(sb.path("config/kestrun/config"))
                   .value_or("")
                   .find("\ntoggle = ctrl+opt+j\n") != std::string::npos;
      },
      10));
  tool({"xdotool", "key", "Escape"});
  ASSERT_TRUE(waitFor([&] { return mapState() == "IsUnMapped"; }, 10));
  tool({"xdotool", "key", "ctrl+alt+j"});
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsViewable"; }, 10));
}

TEST_F(LinuxDesktop, ASecondStartShowsTheLauncherAndToggleHidesIt) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(gui.waitReady());
  sb.env["MallocSpaceEfficient"] = std::nullopt;
  auto second = sb.run({}, "", 30);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsViewable"; }, 10));
  EXPECT_TRUE(gui.alive());
  EXPECT_EQ(sb.run({"--toggle"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsUnMapped"; }, 10));
  EXPECT_EQ(sb.run({"--show"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsViewable"; }, 10));
  EXPECT_EQ(sb.run({"--hide"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return mapState() == "IsUnMapped"; }, 10));
}

}  // namespace
