// The window module's command line: the geometry on given frames, the apply algorithm on a
// simulated window, and real operations on a test window.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/window/apply.h"
#include "modules/window/window.h"
#include "platform/platform.h"

namespace {

int usage() {
  std::fputs(
      "usage: kestrun --run window geom <cmd> <win> <screens> [gap] | apply <cmd> <win> "
      "<screens> [gap] [opts] | ax <primaryH> <rect> | list\n",
      stderr);
  // Bad arguments give exit code 2 throughout these commands; missing permission in real gives 3.
  return 2;
}

int list() {
  for (const auto& row : winLayouts()) {
    std::printf("window.%s\t%s\t%s\t%s\n", row.id, row.glyph, row.title, row.keywords);
  }
  return 0;
}

// argv[0] is the subcommand itself. windowCli has already checked argc, so argv[1] to argv[3]
// exist here.
int geom(int argc, char** argv) {
  const WinLayout* row = winLayoutById(argv[1]);
  auto win = parseRect(argv[2]);
  if (!row || !win) {
    std::fputs("window geom: bad command or frame\n", stderr);
    return 2;
  }
  auto screens = parseScreens(argv[3]);
  if (screens.empty()) {
    std::fputs("window geom: no screens\n", stderr);
    return 2;
  }
  double gap = argc > 4 ? std::strtod(argv[4], nullptr) : 0;
  auto r = layoutFrame(*row, *win, screens, gap);
  // A command without a geometry of its own, such as restore, prints "n/a" and still exits with 0.
  std::printf("%s\n", r ? fmtRect(*r).c_str() : "n/a");
  return 0;
}

// Flips a rectangle between a bottom-left and a top-left origin: with a height of 900,
// 10,100,300,200 becomes 10,600,300,200. Flipping twice gives the first rectangle back.
int ax(char** argv) {
  double primaryH = std::strtod(argv[1], nullptr);
  auto r = parseRect(argv[2]);
  if (!r) return 2;
  std::printf("%s\n", fmtRect({r->x, primaryH - r->y - r->h, r->w, r->h}).c_str());
  return 0;
}

// Options of `apply`: comma-separated "min=W:H", "store=path", "id=key", "live=k1+k2", and the
// flags fixed, full, eui, clamp.
void applyOptions(const std::string& opts, SimWindow& sim, WinCtx& ctx) {
  size_t start = 0;
  // Empty and unknown options match no branch and are passed over without an error.
  while (start <= opts.size()) {
    size_t end = opts.find(',', start);
    if (end == std::string::npos) end = opts.size();
    std::string o = opts.substr(start, end - start);
    start = end + 1;
    if (o.rfind("min=", 0) == 0) {
      // With "min=400" only the width is read, and minH keeps its value.
      std::sscanf(o.c_str() + 4, "%lf:%lf", &sim.minW, &sim.minH);
    } else if (o.rfind("store=", 0) == 0) {
      ctx.restorePath = o.substr(6);
    } else if (o.rfind("id=", 0) == 0) {
      ctx.key = o.substr(3);
    } else if (o.rfind("live=", 0) == 0) {
      // Creating the set is what counts: "live=" with no keys means every key is gone, while
      // leaving the option out means every key is alive.
      sim.live.emplace();
      std::string keys = o.substr(5);
      size_t k = 0;
      while (k <= keys.size()) {
        size_t plus = keys.find('+', k);
        if (plus == std::string::npos) plus = keys.size();
        // Skips empty pieces, so "a++b" gives the two keys a and b.
        if (plus > k) sim.live->insert(keys.substr(k, plus - k));
        k = plus + 1;
      }
    } else if (o == "fixed") {
      sim.fixed = true;
    } else if (o == "full") {
      sim.full = true;
    } else if (o == "eui") {
      sim.eui = true;
    } else if (o == "clamp") {
      sim.clamp = true;
    }
  }
}

int apply(int argc, char** argv) {
  const WinLayout* row = winLayoutById(argv[1]);
  auto win = parseRect(argv[2]);
  if (!row || !win) {
    std::fputs("window apply: bad command or frame\n", stderr);
    return 2;
  }
  auto screens = parseScreens(argv[3]);
  if (screens.empty()) return 2;
  double gap = argc > 4 ? std::strtod(argv[4], nullptr) : 0;
  SimWindow sim;
  sim.rect = *win;
  sim.screens = screens;
  // Nothing is stored for Restore unless the options give both an id and a store path.
  WinCtx ctx{&sim, std::nullopt, ""};
  if (argc > 5) applyOptions(argv[5], sim, ctx);
  auto err = winApply(ctx, *row, screens, gap);
  // For left-half on a screen 0,0,1000,800 without a gap, a window at 100,100,400,300 prints "pos
  // 0,0 size 500,800 pos 0,0 -> 0,0,500,800". An error takes the place of the frame, and the exit
  // code stays 0.
  std::printf("%s-> %s\n", sim.trace.c_str(), err ? err->c_str() : fmtRect(sim.rect).c_str());
  return 0;
}

std::string frameText(const std::optional<WinRect>& r) {
  return r ? fmtFrame(*r) : "n/a";
}

int real(int argc, char** argv) {
  if (!winTrusted()) {
    std::puts("untrusted");
    return 3;
  }
  int pid = std::atoi(argv[1]);
  WindowService& ws = ksWindows();
  uint32_t id = pid > 0 ? ws.windowOf(pid) : 0;
  // The title must match exactly, so a mistaken process id does not rearrange somebody's ordinary
  // window.
  if (!id || ws.title(id) != "kestrun-test-window") {
    std::fprintf(stderr, "window real: pid %d has no kestrun-test-window\n", pid);
    return 2;
  }
  std::printf("start %s\n", frameText(ws.frame(id)).c_str());
  for (int i = 2; i < argc; ++i) {
    const WinLayout* row = winLayoutById(argv[i]);
    // An unknown id ends the run here, after the commands before it have already been carried out.
    if (!row) return 2;
    std::vector<WinRect> screens;
    for (const auto& s : ws.screens()) {
      if (screens.size() < kMaxScreens) screens.push_back(s.visible);
    }
    auto cur = ws.frame(id);
    std::optional<WinRect> expected;
    // Worked out before the move, because the half layouts depend on the current frame: afterwards
    // the same call would give the next step of the cycle.
    if (cur && !screens.empty()) expected = layoutFrame(*row, *cur, screens, winGap());
    uint64_t t0 = ksMonotonicNs();
    auto err = winPerform(pid, *row);
    double ms = double(ksMonotonicNs() - t0) / 1e6;
    auto actual = ws.frame(id);
    std::printf("%s %s %s %.1f%s%s\n", row->id, frameText(expected).c_str(),
                frameText(actual).c_str(), ms, err ? " " : "", err ? err->c_str() : "");
    // Lets a program reading through a pipe see each result as soon as its command is done.
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int windowCli(int argc, char** argv) {
  // Each branch checks argc before its handler reads argv, and a call with too few arguments falls
  // through to the usage text.
  std::string cmd = argc > 0 ? argv[0] : "";
  if (cmd == "list") return list();
  if (cmd == "geom" && argc >= 4) return geom(argc, argv);
  if (cmd == "apply" && argc >= 4) return apply(argc, argv);
  if (cmd == "ax" && argc >= 3) return ax(argv);
  if (cmd == "real" && argc >= 2) return real(argc, argv);
  if (cmd == "alive" && argc >= 2) {
    // The answer is in the output; the exit code is 0 for both.
    std::printf("%d\n", winAlive(argv[1]) ? 1 : 0);
    return 0;
  }
  return usage();
}
