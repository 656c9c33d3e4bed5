/*
 * Applies one window command to one window and keeps a tab-separated file of earlier frames, so
 * that a restore can go back. winPerform does the checks, collects the screens and wraps the
 * window in a WinTarget; winApply then runs the same steps on that or on a simulated window. It
 * asks for the target frame, reads back what the window really took, and corrects the position for
 * that size. The restore file is read and rewritten whole within a call, and nothing from it stays
 * in memory afterwards. Errors travel as optional text, where nothing means success.
 */
#include "modules/window/apply.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/dryrun.h"
#include "core/files.h"
#include "core/switches.h"
#include "platform/bindings.h"
#include "platform/platform.h"

namespace {

std::string fmt2(const char* f, double a, double b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// The final origin along one axis: flush edges stay flush, anything else is centred on the
// target, and the window stays inside [start, start + length].
double finalAxis(double p, double t, double a, double start, double length) {
  double v;
  // p and t are the wanted origin and length, a is the length the window really took. A target
  // that touches both edges ends here too, so a window that stayed shorter keeps to the start
  // edge.
  if (std::fabs(p - start) <= 1) {
    v = p;
  } else if (std::fabs(p + t - (start + length)) <= 1) {
    // Keeps the far edge in place: a target of 500 + 500 in 0 to 1000 with a real length of 600
    // gives 400, so the window still ends at 1000.
    v = p + t - a;
  } else {
    // A target of 100 + 400 with a real length of 300 gives 150, which leaves 50 free on both
    // sides.
    v = ksRoundHalf(p + (t - a) * 0.5);
  }
  // The outer max wins, so a window longer than the area sits at its start and hangs over the far
  // end.
  return std::max(std::min(v, start + length - a), start);
}

// The real window behind a window key, through the window service.
class RealWindow : public WinTarget {
 public:
  // Keeps a reference to the service, which must outlive this object.
  RealWindow(WindowService& ws, uint32_t id) : ws_(ws), id_(id) {}
  std::optional<WinRect> frame() override { return ws_.frame(id_); }
  std::optional<bool> fullScreen() override { return ws_.fullScreen(id_); }
  void setFullScreen(bool on) override { ws_.setFullScreen(id_, on); }
  // X11 has no enhanced-user-interface switch.
  bool enhancedUI() override { return false; }
  void setEnhancedUI(bool) override {}
  void setPosition(double x, double y) override { ws_.move(id_, x, y); }
  bool sizeSettable() override { return ws_.resizable(id_); }
  void setSize(double w, double h) override { ws_.resize(id_, w, h); }
  bool alive(const std::string& key) override { return winAlive(key); }

 private:
  WindowService& ws_;
  uint32_t id_;
};

}  // namespace

void SimWindow::setFullScreen(bool on) {
  full = on;
  trace += "fullscreen " + std::to_string(on ? 1 : 0) + " ";
}

void SimWindow::setEnhancedUI(bool on) {
  eui = on;
  trace += "eui " + std::to_string(on ? 1 : 0) + " ";
}

void SimWindow::setPosition(double x, double y) {
  rect.x = x;
  rect.y = y;
  trace += fmt2("pos %g,%g ", x, y);
}

void SimWindow::setSize(double w, double h) {
  // The trace gets the size asked for, before the limits below: with minW 400, a request for 300
  // is traced as 300 while the record becomes 400.
  trace += fmt2("size %g,%g ", w, h);
  rect.w = std::max(minW, w);
  rect.h = std::max(minH, h);
  if (clamp && !screens.empty()) {
    // Only the size is cut, from the current origin to the screen's far edges, so the result
    // depends on the position set before. On a screen from 0 to 1000, x 600 with width 500 ends up
    // 400 wide.
    const WinRect& s = screens[screenForRect(screens, rect)];
    rect.w = std::min(rect.w, s.x + s.w - rect.x);
    rect.h = std::min(rect.h, s.y + s.h - rect.y);
  }
}

std::map<std::string, std::string> readRestore(const std::string& path) {
  std::map<std::string, std::string> out;
  if (path.empty()) return out;
  // A file that cannot be read counts as empty, so the first layout starts with no entries.
  std::string text = ksReadFile(path, kReadLimitText).value_or("");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) continue;
    // If a key occurs twice, the later line wins.
    out[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return out;
}

bool writeRestore(const std::string& path, const std::map<std::string, std::string>& entries,
                  const std::optional<std::string>& current, WinTarget& win) {
  if (path.empty()) return false;
  std::string text;
  for (const auto& [key, frame] : entries) {
    // The current window is kept without a liveness check. Each other key is asked about, so every
    // rewrite also clears out windows that are gone.
    if (!(current && key == *current) && !win.alive(key)) continue;
    text += key + "\t" + frame + "\n";
  }
  return ksWriteFileAtomic(path, text);
}

std::optional<std::string> winApply(WinCtx& ctx, const WinLayout& row,
                                    const std::vector<WinRect>& screens, double gap) {
  WinTarget& win = *ctx.win;
  auto cur = win.frame();
  if (!cur) return "No window to move";
  // Comes before the full-screen check below, which would otherwise refuse to take a window out of
  // full screen. An unknown state counts as not full screen.
  if (row.kind == kToggleFullscreen) {
    win.setFullScreen(!win.fullScreen().value_or(false));
    return std::nullopt;
  }
  if (win.fullScreen().value_or(false)) return "The window is in full screen: left alone";

  WinRect target;
  if (row.kind == kRestore) {
    auto entries = readRestore(ctx.restorePath);
    auto it = ctx.key ? entries.find(*ctx.key) : entries.end();
    if (it == entries.end()) return "Nothing to restore";
    auto stored = parseRect(it->second);
    // Returns before the entry is erased, so text that does not parse leaves the file as it was.
    if (!stored) return "Nothing to restore";
    target = *stored;
    // The entry is used up before the window moves: a second restore finds nothing, and the next
    // layout records a new frame.
    entries.erase(it);
    writeRestore(ctx.restorePath, entries, ctx.key, win);
  } else {
    auto laid = layoutFrame(row, *cur, screens, gap);
    if (!laid) return "Not a layout";
    target = *laid;
    WinRect before = roundRect(*cur);
    if (ctx.key && !framesMatch(before, target) && !ctx.restorePath.empty()) {
      // The frame before the first layout is kept until Restore uses it.
      auto entries = readRestore(ctx.restorePath);
      // With 100,100,800,600 followed by left-half and then maximize, the entry stays
      // 100,100,800,600, so Restore skips the half in between.
      if (!entries.count(*ctx.key)) entries[*ctx.key] = fmtFrame(before);
      writeRestore(ctx.restorePath, entries, ctx.key, win);
    }
  }

  bool eui = win.enhancedUI();
  // Off only while the window is moved and resized; both exits below turn it back on, and a new
  // exit must do the same.
  if (eui) win.setEnhancedUI(false);
  // The position goes first because a system may limit the size to the room between the origin and
  // the screen's edge. Resizing at the old place could cut the window short.
  win.setPosition(target.x, target.y);
  if (win.sizeSettable()) win.setSize(target.w, target.h);
  // The window may have kept its size or a minimum of its own, so the final position is worked out
  // from what it reports. If it reports nothing, the target is assumed.
  WinRect actual = win.frame().value_or(target);

  if (screens.empty()) {
    // Nothing to keep the window inside of.
    if (eui) win.setEnhancedUI(true);
    return std::nullopt;
  }
  // Picked by the target, not the old frame, because the command may have moved the window to
  // another display.
  WinRect s = screens[screenForRect(screens, target)];
  double x, y;
  if (row.kind == kRestore) {
    // Restore uses the whole screen without the gap and only pushes the window back inside, which
    // matters when the screens have changed since the frame was stored.
    double w = std::min(actual.w, s.w), h = std::min(actual.h, s.h);
    x = std::max(std::min(target.x, s.x + s.w - w), s.x);
    y = std::max(std::min(target.y, s.y + s.h - h), s.y);
  } else {
    // The same limited gap as in layoutFrame, so targets at the gap count as flush: 1000 points
    // with a gap of 10 give an area from 10 to 990.
    double g2 = effectiveGap(gap, s);
    x = finalAxis(target.x, target.w, actual.w, s.x + g2, s.w - 2 * g2);
    y = finalAxis(target.y, target.h, actual.h, s.y + g2, s.h - 2 * g2);
  }
  win.setPosition(x, y);
  if (eui) win.setEnhancedUI(true);
  return std::nullopt;
}

std::string winRestorePath() {
  return ksDataDir() + "/window-restore.tsv";
}

double winGap() {
  ksReloadConfigIfChanged();
  std::string text = ksSetting("window.gap", "0").value_or("0");
  double v = ksLeadingDecimal(text.c_str());
  return v > 0 ? v : 0;
}

bool winTrusted() {
  // The switch overrides the system's answer, and text that is not a number reads as 0, meaning
  // not trusted.
  if (const auto& t = ksSwitches().axTrust) return std::atoi(t->c_str()) != 0;
  WindowService& ws = ksWindows();
  if (ws.available()) return ws.trusted();
  return ksPlatform().workspace->accessibilityTrusted();
}

bool winDryRun() {
  const Switches& s = ksSwitches();
  return s.dryRun || s.headless || s.noHotkey;
}

bool winAlive(const std::string& key) {
  int pid = 0;
  unsigned num = 0;
  if (std::sscanf(key.c_str(), "%d:%u", &pid, &num) != 2) return false;
  // Zero and negative ids must not reach kill, where they stand for process groups instead of one
  // process.
  if (pid <= 0 || num == 0) return false;
  // A process we may not signal still exists.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  return ksWindows().windowAlive(pid, num);
}

std::optional<std::string> winPerform(int pid, const WinLayout& row) {
  double gap = winGap();
  auto fail = [&](std::string err) {
    std::fprintf(stderr, "kestrun: window.%s: %s\n", row.id, err.c_str());
    return std::optional<std::string>(std::move(err));
  };
  // Comes before the process and permission checks, so a dry run logs the command even when there
  // is no app to act on. The winFail switch makes it report an error after logging.
  if (winDryRun()) {
    char text[128];
    std::snprintf(text, sizeof text, "pid=%d gap=%g", pid, gap);
    ksLogDryRun(std::string("window.") + row.id, text);
    if (const auto& err = ksSwitches().winFail) return fail(*err);
    return std::nullopt;
  }
  // The launcher never acts on its own windows.
  if (pid <= 0 || pid == getpid()) return fail("No app to act on");
  if (!winTrusted()) return fail("Accessibility permission is missing");
  WindowService& ws = ksWindows();
  uint32_t id = ws.windowOf(pid);
  if (!id) return fail("No window to move");
  std::vector<WinRect> screens;
  for (const auto& s : ws.screens()) {
    if (screens.size() == kMaxScreens) break;
    screens.push_back(s.visible);
  }
  if (screens.empty()) return fail("No display");
  RealWindow win(ws, id);
  // The key has the form winAlive reads back: process 812 and window 45 give "812:45".
  WinCtx ctx{&win, std::to_string(pid) + ":" + std::to_string(id), winRestorePath()};
  auto err = winApply(ctx, row, screens, gap);
  if (err) return fail(*err);
  return std::nullopt;
}

std::optional<std::string> winPerformFront(const WinLayout& row) {
  return winPerform(ksWindows().frontmostPid(), row);
}
