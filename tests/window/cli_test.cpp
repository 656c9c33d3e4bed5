// `kestrun --run window …` through the built binary: outputs, errors, usage, and the apply
// algorithm on a simulated window with its restore file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/sandbox.h"

namespace {

// Compared whole with stderr, final newline included, so a change to the program's usage text has
// to be made here too.
const char* kUsage =
    "usage: kestrun --run window geom <cmd> <win> <screens> [gap] | apply <cmd> <win> "
    "<screens> [gap] [opts] | ax <primaryH> <rect> | list\n";

// Takes the arguments by value because it puts the command prefix in front of them.
RunResult win(const Sandbox& sb, std::vector<std::string> args) {
  args.insert(args.begin(), {"--run", "window"});
  return sb.run(args);
}

TEST(WindowCli, GeomAxAndList) {
  Sandbox sb;
  // Frames are x,y,width,height. With a gap of 10, maximize gives 1440 - 20 = 1420 by 900 - 20 =
  // 880, and the malformed screen before the good one is skipped. A left half moved to the 1920 ×
  // 1080 display stays a half: 960 wide from x = 1440. The ax cases flip y against the primary
  // height: 900 - 0 - 100 = 800 and 1080 - 20 - 40 = 1020.
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"geom", "left-half", "100,100,800,600", "0,0,1440,900"}, "0,0,720,900\n"},
      {{"geom", "maximize", "100,100,800,600", "bad;0,0,1440,900", "10"}, "10,10,1420,880\n"},
      {{"geom", "restore", "100,100,800,600", "0,0,1440,900"}, "n/a\n"},
      {{"geom", "next-display", "0,0,720,900", "0,0,1440,900;1440,0,1920,1080"},
       "1440,0,960,1080\n"},
      {{"ax", "900", "0,0,100,100"}, "0,800,100,100\n"},
      {{"ax", "1080", "10,20,30,40"}, "10,1020,30,40\n"},
  };
  for (const auto& c : cases) {
    auto r = win(sb, c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, "");
  }
  // Arguments after list are ignored.
  auto r = win(sb, {"list", "whatever", "follows"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out.rfind("window.left-half\t◧\tLeft Half\ttile snap split resize window left half\n", 0),
      0u);
  EXPECT_NE(r.out.find("window.previous-display\t⇤\tMove to Previous Display\tmove window "
                       "previous display screen monitor\n"),
            std::string::npos);
  // One line per command, so a new command changes this count; the checks around it also pin which
  // comes first and last.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 24);
  EXPECT_TRUE(
      r.out.ends_with("window.toggle-fullscreen\t⛶\tToggle Fullscreen\twindow fullscreen "
                      "full screen\n"));
}

// Each case exits with 2 and prints nothing on stdout. Numbers that are not finite count as
// malformed. Unusable screens get a message from geom, while apply, like ax with a bad rectangle,
// fails silently. Too few arguments give the usage text.
TEST(WindowCli, ErrorsAndUsage) {
  Sandbox sb;
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"geom", "nosuch", "1,1,1,1", "0,0,10,10"}, "window geom: bad command or frame\n"},
      {{"geom", "maximize", "1,1,1", "0,0,10,10"}, "window geom: bad command or frame\n"},
      {{"geom", "maximize", "nan,1,1,1", "0,0,10,10"}, "window geom: bad command or frame\n"},
      {{"geom", "maximize", "1,1,1,1", "0,0,inf,10"}, "window geom: no screens\n"},
      {{"geom", "maximize", "1,1,1,1", "x;y"}, "window geom: no screens\n"},
      {{"apply", "nosuch", "1,1,1,1", "0,0,10,10"}, "window apply: bad command or frame\n"},
      {{"apply", "maximize", "1,1,1", "0,0,10,10"}, "window apply: bad command or frame\n"},
      {{"apply", "maximize", "1,1,1,1", "x"}, ""},
      {{"ax", "900", "0,0,100"}, ""},
      {{}, kUsage},
      {{"geom", "maximize", "1,1,1,1"}, kUsage},
      {{"apply", "maximize"}, kUsage},
      {{"ax", "900"}, kUsage},
      {{"nosuch"}, kUsage},
  };
  for (const auto& c : cases) {
    auto r = win(sb, c.args);
    // One case has no arguments at all, so args[0] must not be read unguarded.
    EXPECT_EQ(r.status, 2) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(WindowCli, AliveNeedsAProcessAndItsWindow) {
  Sandbox sb;
  // A key is pid:window. The list covers a key without a colon, pids that are zero, negative or
  // beyond what Linux hands out, and this running process with a window it does not have. The
  // answer is the printed 0; the exit status is 0 as well.
  const std::vector<std::string> keys{"x",   "0:5",         "-3:5",
                                      "1:0", "999999999:7", std::to_string(getpid()) + ":12345"};
  for (const auto& key : keys) {
    auto r = win(sb, {"alive", key});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\n") << key;
  }
}

TEST(WindowCli, RealWithoutATestWindowOrTrust) {
  Sandbox sb;
  auto r = win(sb, {"real", "1", "maximize"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "window real: pid 1 has no kestrun-test-window\n");
  // The same arguments now end in "untrusted" and not in the missing window, which shows that
  // trust is checked before the window is looked up.
  sb.env["KS_AXTRUST"] = "0";
  r = win(sb, {"real", "1", "maximize"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "untrusted\n");
}

// One run of apply: cmd, win, gap and opts are passed on as written, and out is the complete
// expected stdout.
struct Trace {
  const char* cmd;
  const char* win;
  const char* gap;
  const char* opts;
  const char* out;
};

TEST(WindowApply, TracesOnTheSimulatedWindow) {
  Sandbox sb;
  // The output lists the calls made on the window, then "->" and the final frame or a message. The
  // position is set again at the end because the window may not have taken the requested size.
  // Right half, fixed at 800 wide: 1440 - 800 = 640. With a gap of 10 the far edge is 1430, so x
  // is 630. For center, the middle is 720,450, so a window held at 1000 × 700 goes to 220,100.
  // Under clamp the window is cut to 720 wide and already fits, so x stays 720.
  const Trace cases[] = {
      {"maximize", "100,100,800,600", "0", "", "pos 0,0 size 1440,900 pos 0,0 -> 0,0,1440,900\n"},
      // A window that cannot be resized stays flush with the layout's far edge.
      {"right-half", "100,100,800,600", "0", "fixed", "pos 720,0 pos 640,0 -> 640,0,800,600\n"},
      {"right-half", "100,100,800,600", "10", "fixed", "pos 725,10 pos 630,10 -> 630,10,800,600\n"},
      {"left-half", "100,100,800,600", "10", "fixed", "pos 10,10 pos 10,10 -> 10,10,800,600\n"},
      {"left-half", "100,100,800,600", "0", "min=1000:0",
       "pos 0,0 size 720,900 pos 0,0 -> 0,0,1000,900\n"},
      // Neither edge flush: centred on the target.
      {"center", "100,100,800,600", "0", "min=1000:700",
       "pos 320,150 size 800,600 pos 220,100 -> 220,100,1000,700\n"},
      // The system cuts the window at the screen's edge.
      {"right-half", "100,100,800,600", "0", "min=1000:0,clamp",
       "pos 720,0 size 720,900 pos 720,0 -> 720,0,720,900\n"},
      {"right-half", "100,100,800,600", "0", "min=1000:0",
       "pos 720,0 size 720,900 pos 440,0 -> 440,0,1000,900\n"},
      {"left-half", "100,100,800,600", "0", "eui",
       "eui 0 pos 0,0 size 720,900 pos 0,0 eui 1 -> 0,0,720,900\n"},
      {"left-half", "100,100,800,600", "0", "full",
       "-> The window is in full screen: left alone\n"},
      {"toggle-fullscreen", "100,100,800,600", "0", "full", "fullscreen 0 -> 100,100,800,600\n"},
      {"toggle-fullscreen", "100,100,800,600", "0", "", "fullscreen 1 -> 100,100,800,600\n"},
      {"restore", "100,100,800,600", "0", "", "-> Nothing to restore\n"},
  };
  for (const auto& c : cases) {
    auto r = win(sb, {"apply", c.cmd, c.win, "0,0,1440,900", c.gap, c.opts});
    // Refusals such as "Nothing to restore" also exit with 0; only the text tells them apart.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << c.cmd << " " << c.opts;
  }
  // Gap and options are optional.
  EXPECT_EQ(win(sb, {"apply", "top-half", "1,1,1,1", "0,0,1440,900"}).out,
            "pos 0,0 size 1440,450 pos 0,0 -> 0,0,1440,450\n");
}

TEST(WindowApply, RestoreKeepsTheFrameBeforeTheFirstLayout) {
  Sandbox sb;
  std::string store = sb.path("data/r.tsv");
  std::string opts = "store=" + store + ",id=7:42";
  auto apply = [&](const char* cmd, const char* frame) {
    return win(sb, {"apply", cmd, frame, "0,0,1440,900", "0", opts}).out;
  };
  // The frame is stored in whole numbers: 100.6 becomes 101, 99.5 becomes 100 and 800.4 becomes
  // 800.
  EXPECT_EQ(apply("left-half", "100.6,99.5,800.4,600"),
            "pos 0,0 size 720,900 pos 0,0 -> 0,0,720,900\n");
  EXPECT_EQ(sb.read("data/r.tsv"), "7:42\t101,100,800,600\n");
  // The entry for 7:42 already exists and is kept. Overwriting it would make restore return to the
  // left half.
  apply("maximize", "0,0,720,900");
  EXPECT_EQ(sb.read("data/r.tsv"), "7:42\t101,100,800,600\n");
  EXPECT_EQ(apply("restore", "0,0,1440,900"),
            "pos 101,100 size 800,600 pos 101,100 -> 101,100,800,600\n");
  // A restore uses up its entry, which is why the next one finds nothing.
  EXPECT_EQ(sb.read("data/r.tsv"), "");
  EXPECT_EQ(apply("restore", "101,100,800,600"), "-> Nothing to restore\n");

  // A frame partly off the screen comes back inside it, without the gap.
  sb.write("data/r.tsv", "7:42\t1200,700,800,600\n");
  // The stored 1200,700 is tried first, then pulled in to 1440 - 800 = 640 and 900 - 600 = 300.
  // Had the gap of 20 counted, it would be 620,280.
  EXPECT_EQ(win(sb, {"apply", "restore", "0,0,10,10", "0,0,1440,900", "20", opts}).out,
            "pos 1200,700 size 800,600 pos 640,300 -> 640,300,800,600\n");
  // An entry that is not four numbers restores nothing.
  for (const char* bad : {"nope", "1,2,3", "nan,0,100,100", "0,0,inf,100"}) {
    sb.write("data/r.tsv", std::string("7:42\t") + bad + "\n");
    EXPECT_EQ(apply("restore", "0,0,10,10"), "-> Nothing to restore\n") << bad;
  }
}

TEST(WindowApply, RestoreFileIsSortedPrunedAndWritesNoNegativeZero) {
  Sandbox sb;
  std::string store = sb.path("data/r.tsv");
  // Out of order on purpose, with one line that has no tab and one that has too many.
  sb.write("data/r.tsv", "b:2\t2,2,2,2\njunk\nx\ty\tz\na:1\t1,1,1,1\n");
  // Without live= no entry is dropped; malformed lines are.
  win(sb,
      {"apply", "maximize", "-0.4,10,800,600", "0,0,1440,900", "0", "store=" + store + ",id=c:3"});
  // The x of -0.4 rounds to negative zero and has to be written as plain 0.
  EXPECT_EQ(sb.read("data/r.tsv"), "a:1\t1,1,1,1\nb:2\t2,2,2,2\nc:3\t0,10,800,600\n");
  // Entries of windows that are gone leave; the current window's entry stays.
  win(sb, {"apply", "maximize", "5,5,800,600", "0,0,1440,900", "0",
           "store=" + store + ",id=d:4,live=a:1+c:3"});
  // b:2 is not in the live list and goes. d:4 is not in it either, but it is the window being
  // moved. Live keys are joined with + because the comma separates options.
  EXPECT_EQ(sb.read("data/r.tsv"), "a:1\t1,1,1,1\nc:3\t0,10,800,600\nd:4\t5,5,800,600\n");
  // Already where the layout puts it: nothing is stored.
  sb.write("data/r.tsv", "");
  // Each number is 1 away from the target 0,0,1440,900, and that still counts as being in place.
  win(sb, {"apply", "maximize", "1,1,1439,899", "0,0,1440,900", "0", "store=" + store + ",id=e:5"});
  EXPECT_EQ(sb.read("data/r.tsv"), "");
  // Without a window key nothing is stored either.
  win(sb, {"apply", "maximize", "5,5,800,600", "0,0,1440,900", "0", "store=" + store});
  EXPECT_EQ(sb.read("data/r.tsv"), "");
}

}  // namespace
