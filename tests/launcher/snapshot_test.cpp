// The launcher process driven headless through its snapshot protocol.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "harness/sandbox.h"
#include "launcher/catalog.h"

using Lines = std::vector<std::string>;

namespace {

Lines lines(const std::string& dump) {
  Lines out;
  size_t start = 0;
  while (start < dump.size()) {
    size_t nl = dump.find('\n', start);
    if (nl == std::string::npos) nl = dump.size();
    out.push_back(dump.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

void entry(Sandbox& sb, const std::string& dir, const std::string& file, const std::string& name) {
  sb.write(dir + "/applications/" + file,
           "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n");
}

const char* kMain = "Search for apps and conversions…";

}  // namespace

TEST(Snapshot, IdleListFollowsUsageAndAMissingScriptEmptiesTheQuery) {
  Sandbox sb;
  entry(sb, "xdg-data", "editor.desktop", "Editor");
  entry(sb, "xdg-data", "files.desktop", "Files");
  entry(sb, "xdg-data-dirs", "browser.desktop", "Browser");
  entry(sb, "xdg-data-dirs", "files.desktop", "Files (system copy)");  // same id: shadowed
  entry(sb, "xdg-data-dirs", "mail.desktop", "mail");
  sb.write("config/kestrun/usage",
           ksUsageToXml({{sb.path("xdg-data-dirs/applications/mail.desktop"), {5, 0, false}}}));
  sb.env["KS_NOOPEN"] = "1";
  Launcher l(sb);
  ASSERT_TRUE(l.alive());
  EXPECT_EQ(lines(l.snapshot("|nopng")), (Lines{std::string("?  [") + kMain + "]", "# Suggestions",
                                                "> mail", "  Browser", "  Editor", "  Files"}));
  // Opening Files twice puts it first; an empty script file behaves like a missing one.
  l.snapshot("files|enter|nopng");
  EXPECT_EQ(lines(l.snapshot("fil|enter|nopng")).back(),
            "@ " + sb.path("xdg-data/applications/files.desktop"));
  unlink((l.snapPrefix() + ".q").c_str());
  l.signal(SIGUSR2);
  ASSERT_TRUE(waitFor([&] { return sb.exists("snap.txt") && sb.read("snap.txt").size() > 0; }));
  EXPECT_EQ(lines(l.snapshot(""))[2], "> Files");
}

TEST(Snapshot, MainListRanksCapsAndWraps) {
  Sandbox sb;
  for (int i = 1; i <= 50; ++i) {
    std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    entry(sb, "xdg-data", "quick" + n + ".desktop", "Quick Tool " + n);
  }
  entry(sb, "xdg-data", "quill.desktop", "Quill");
  Launcher l(sb);
  auto q = lines(l.snapshot("qui|nopng"));
  // Prefix matches of the shorter name first, then the 50 tools capped at 39 more.
  ASSERT_EQ(q.size(), 1u + 1 + 40 + 1 + 1 + 2);
  EXPECT_EQ(q[2], "> Quill");
  EXPECT_EQ(q[3], "  Quick Tool 01");
  EXPECT_EQ(q[41], "  Quick Tool 39");
  EXPECT_EQ(q[42], "  Quit | kestrun");
  EXPECT_EQ(q[43], "# Use “qui” with…");
  EXPECT_EQ(q[44], "  Search Files | Locate");
  EXPECT_EQ(q[45], "  Ask AI");
  // Up from the first row wraps to the last; Down from there skips the headers.
  auto up = lines(l.snapshot("@same|up|nopng"));
  EXPECT_EQ(up[45], "> Ask AI");
  auto down = lines(l.snapshot("@same|down|nopng"));
  EXPECT_EQ(down[2], "> Quill");
  auto two = lines(l.snapshot("@same|down|down|up|nopng"));
  EXPECT_EQ(two[3], "> Quick Tool 01");
  EXPECT_EQ(lines(l.snapshot("@same|cmdk|nopng")),
            (Lines{"? qui [Search for apps and conversions…]", "# Set Hotkey",
                   "> Quick Tool 01 → Press keys… | Use ⌘ ⌥ or ⌃ (or an F-key)"}));
}

TEST(Snapshot, TextViewSubmitsKeysAndShowsItsBusyLine) {
  Sandbox sb;
  sb.env["KS_NOOPEN"] = "1";
  Launcher l(sb);
  std::string doc = sb.path("doc.md");
  sb.write("doc.md", "");
  EXPECT_EQ(lines(l.snapshot("|text=" + doc + "|q=hello|enter|nopng")),
            (Lines{"?  [Type…]", "| [quote] hello", "^ 0 of 0", "↩ Send", "⌘↩ Send Loudly",
                   "⌘N Clear", "= text view"}));
  EXPECT_EQ(sb.read("doc.md"), "\n\n> hello\n");
  sb.write("doc.md.busy", "  thinking  \n");
  auto busy = lines(l.snapshot("@same|q=shout|cmdenter|nopng"));
  EXPECT_EQ(busy, (Lines{"?  [Type…]", "| [quote] hello", "| [quote] SHOUT", "~ thinking",
                         "^ 0 of 0", "↩ Send", "⌘↩ Send Loudly", "⌘N Clear", "= text view"}));
  unlink(sb.path("doc.md.busy").c_str());
  auto idle = lines(l.snapshot("@same|refresh|nopng"));
  EXPECT_EQ(idle[3], "^ 0 of 0");
  // The view's own key: cmd+n empties its file.
  EXPECT_EQ(lines(l.snapshot("@same|key=ctrl+n|key=nonsense|key=cmd+n|nopng"))[1], "^ 0 of 0");
  EXPECT_EQ(sb.read("doc.md"), "");
  // Escape closes the view (it has no back closure).
  auto back = lines(l.snapshot("@same|esc|nopng"));
  EXPECT_EQ(back[0], std::string("?  [") + kMain + "]");
  EXPECT_EQ(back[1], "# Suggestions");
}

// The text view's dump comes from the markdown layout: copy buttons of code blocks sit at the
// right edge, a long document scrolls, and a page down moves the copy point up by as much.
TEST(Snapshot, TextViewDumpsTheLaidOutDocument) {
  Sandbox sb;
  Launcher l(sb);
  std::string md = "```\nsome code\n```\n";
  for (int i = 0; i < 40; ++i) md += "\nParagraph " + std::to_string(i) + "\n";
  sb.write("long.md", md);
  auto top = lines(l.snapshot("|text=" + sb.path("long.md") + "|nopng"));
  ASSERT_GE(top.size(), 44u);
  EXPECT_EQ(top[1], "| [code] some code");
  EXPECT_EQ(top[2], "| [p] Paragraph 0");
  EXPECT_EQ(top[41], "| [p] Paragraph 39");
  // The view follows the end of a document that is taller than the list area.
  const std::string& scroll = top[43];
  long off = 0, max = 0;
  ASSERT_EQ(std::sscanf(scroll.c_str(), "^ %ld of %ld", &off, &max), 2) << scroll;
  EXPECT_GT(max, 40 * 14);  // forty lines of text at least
  EXPECT_EQ(off, max);
  long x = 0, y = 0;
  ASSERT_EQ(std::sscanf(top[42].c_str(), "⧉ %ld,%ld", &x, &y), 2) << top[42];
  EXPECT_GT(x, 650);
  EXPECT_LT(x, 750);
  auto up = lines(l.snapshot("@same|pageup|nopng"));
  long x2 = 0, y2 = 0, off2 = 0;
  ASSERT_EQ(std::sscanf(up[42].c_str(), "⧉ %ld,%ld", &x2, &y2), 2);
  ASSERT_EQ(std::sscanf(up[43].c_str(), "^ %ld of %ld", &off2, &max), 2);
  EXPECT_EQ(off2, std::max(off - 337, 0L));
  EXPECT_EQ(x2, x);
  EXPECT_EQ(y2, y + (off - off2));
}

TEST(Snapshot, ClicksActivateRowsAndSkipHeaders) {
  Sandbox sb;
  entry(sb, "xdg-data", "a.desktop", "Alpha");
  entry(sb, "xdg-data", "b.desktop", "Beta");
  sb.env["KS_NOOPEN"] = "1";
  Launcher l(sb);
  // Rows start at 6: the header covers 6–36, Alpha 36–76, Beta 76–116.
  EXPECT_EQ(lines(l.snapshot("|click=100,20|nopng"))[2], "> Alpha");
  EXPECT_EQ(lines(l.snapshot("|click=1,2,3|click=x,y|nopng")).back(), "  Beta");
  EXPECT_EQ(lines(l.snapshot("|click=100,80|nopng")).back(),
            "@ " + sb.path("xdg-data/applications/b.desktop"));
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Snapshot, EscapeInTheMainListHidesAndTheNextSnapshotShowsAgain) {
  Sandbox sb;
  sb.env["KS_DEBUG"] = "1";
  Launcher l(sb);
  l.snapshot("x|esc|nopng");
  l.snapshot("@same|nopng");
  std::string err = l.stderrText();
  EXPECT_EQ(count(err, "] shown in "), 2u);
  EXPECT_NE(err.find("[" + std::to_string(l.pid()) + "] shown in "), std::string::npos);
}

TEST(Snapshot, HiddenLauncherRenewsItselfAfterFourSeconds) {
  Sandbox sb;
  sb.env["KS_DEBUG"] = "1";
  entry(sb, "xdg-data", "a.desktop", "Alpha");
  Launcher l(sb);
  EXPECT_EQ(lines(l.snapshot("|nopng")).size(), 3u);
  entry(sb, "xdg-data", "b.desktop", "Beta");  // only a fresh process scans again this soon
  l.signal(SIGUSR1);                           // hide
  ASSERT_TRUE(waitFor([&] { return count(l.stderrText(), "] started in ") == 2; }, 15));
  ASSERT_TRUE(l.waitReady());
  EXPECT_EQ(lines(l.snapshot("|nopng")),
            (Lines{std::string("?  [") + kMain + "]", "# Suggestions", "> Alpha", "  Beta"}));
}

TEST(Snapshot, ASnapshotAskedForWhileTheLauncherRenewsItselfIsTakenByTheNewImage) {
  Sandbox sb;
  entry(sb, "xdg-data", "a.desktop", "Alpha");
  Launcher l(sb);
  ASSERT_EQ(lines(l.snapshot("|nopng")).size(), 3u);
  l.signal(SIGUSR1);  // hide; the renewal follows
  // The request goes out in the moment the new image runs without its handlers.
  const unsigned long long usr2 = 1ull << (SIGUSR2 - 1);
  std::string txt = l.snapPrefix() + ".txt";
  unlink(txt.c_str());
  std::ofstream(l.snapPrefix() + ".q", std::ios::binary) << "|nopng";
  bool sent = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!sent && l.alive() && std::chrono::steady_clock::now() < until) {
    if (procSignalMask(l.pid(), "SigCgt") & usr2) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    l.signal(SIGUSR2);
    sent = true;
  }
  ASSERT_TRUE(sent) << l.stderrText();
  ASSERT_TRUE(waitFor([&] { return ksExists(txt) || !l.alive(); }, 15));
  EXPECT_TRUE(l.alive());
  EXPECT_EQ(lines(ksReadFile(txt).value_or("")).size(), 3u);
}

TEST(Snapshot, CalculatorSectionAndReturnCopiesTheAnswer) {
  Sandbox sb;
  entry(sb, "xdg-data", "calc.desktop", "Calculator Deluxe");
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive());
  Lines got = lines(gui.snapshot("2+2|nopng"));
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], std::string("? 2+2 [") + kMain + "]");
  EXPECT_EQ(got[1], "# Calculator");
  EXPECT_EQ(got[2].substr(0, 2), "> ");                         // the answer is selected
  EXPECT_NE(got[2].find(" → 4"), std::string::npos) << got[2];  // lhs → result
  // Return copies the answer to the (private) pasteboard and hides the panel.
  gui.snapshot("@same|enter|nopng");
  auto pb = sb.run({"--run", "snippets", "pb-get"});
  EXPECT_EQ(pb.out, "4");
}
