// What the panel window shows on the X server: the drawn image itself (through shared memory
// or through the socket), with see-through corners under a compositing manager and a cut
// shape without one.
#include <cairo.h>
#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/sandbox.h"
#include "harness/xvfb.h"

namespace {

struct Pixels {
  int w = 0, h = 0;
  uint8_t depth = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// Reads a window's contents (GetImage) off the server.
std::optional<Pixels> windowPixels(const std::string& display, uint32_t win) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(c, xcb_disconnect);
  if (xcb_connection_has_error(c)) return std::nullopt;
  auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
  if (!g) return std::nullopt;
  Pixels p;
  p.w = g->width;
  p.h = g->height;
  p.depth = g->depth;
  free(g);
  auto* img = xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, 0, 0, static_cast<uint16_t>(p.w),
                    static_cast<uint16_t>(p.h), ~0u),
      nullptr);
  if (!img) return std::nullopt;
  const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
  if (xcb_get_image_data_length(img) >= p.w * p.h * 4) p.px.assign(data, data + p.w * p.h);
  free(img);
  if (p.px.empty()) return std::nullopt;
  return p;
}

// Whether the window's bounding shape covers a point.
bool shapeCovers(const std::string& display, uint32_t win, int x, int y) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(c, xcb_disconnect);
  auto* r = xcb_shape_get_rectangles_reply(
      c, xcb_shape_get_rectangles(c, win, XCB_SHAPE_SK_BOUNDING), nullptr);
  if (!r) return false;
  bool in = false;
  auto* rects = xcb_shape_get_rectangles_rectangles(r);
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r); ++i) {
    const auto& k = rects[i];
    if (x >= k.x && x < k.x + k.width && y >= k.y && y < k.y + k.height) in = true;
  }
  free(r);
  return in;
}

// A compositing manager owns the selection _NET_WM_CM_S0.
bool compositorRunning(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> hold(c, xcb_disconnect);
  auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
  if (!a) return false;
  auto* o = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr);
  bool owned = o && o->owner != XCB_NONE;
  free(o);
  free(a);
  return owned;
}

Pixels pngPixels(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  Pixels p;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    p.w = cairo_image_surface_get_width(s);
    p.h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < p.h; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      p.px.insert(p.px.end(), row, row + p.w);
    }
  }
  cairo_surface_destroy(s);
  return p;
}

struct PanelImage : ::testing::TestWithParam<const char*> {
  Xvfb x;
  Sandbox sb;
  std::optional<Launcher> gui;

  RunResult tool(const std::vector<std::string>& argv) const {
    return ksRun(argv, "", 10, sb.environment());
  }

  void SetUp() override {
    if (!x.ok() || !ksFindProgram("xdotool")) GTEST_SKIP() << "no Xvfb or xdotool";
    ASSERT_TRUE(x.startWindowManager()) << x.windowManagerLog();
    x.useFor(sb);
  }

  // Shows the panel with a calculator answer and returns its window.
  uint32_t showAnswer() {
    gui.emplace(sb);
    EXPECT_TRUE(gui->alive()) << gui->stderrText();
    tool({"xdotool", "key", "ctrl+alt+k"});
    uint32_t win = 0;
    EXPECT_TRUE(waitFor(
        [&] {
          auto r = tool({"xdotool", "search", "--onlyvisible", "--name", "^kestrun$"});
          win = static_cast<uint32_t>(std::strtoul(r.out.c_str(), nullptr, 10));
          return r.status == 0 && win != 0;
        },
        10));
    tool({"xdotool", "type", "--delay", "20", "2+2"});
    // The image is written just after the text.
    std::remove(sb.path("snap.png").c_str());
    EXPECT_TRUE(waitFor([&] { return gui->snapshot("@same").find("? 2+2 [") == 0; }, 10));
    EXPECT_TRUE(waitFor([&] { return sb.exists("snap.png"); }, 10));
    return win;
  }
};

// Whichever way the image travels, the window holds the pass the snapshot wrote.
TEST_P(PanelImage, WindowHoldsTheDrawnPass) {
  if (*GetParam()) sb.env[GetParam()] = "1";
  uint32_t win = showAnswer();
  ASSERT_NE(win, 0u);
  Pixels drawn = pngPixels(sb.path("snap.png"));
  ASSERT_EQ(drawn.w, 750);
  std::optional<Pixels> shown;
  // The window may still be catching up with the pass (or the caret may have blinked since):
  // wait until it matches all but a few pixels.
  long differing = -1;
  EXPECT_TRUE(waitFor(
      [&] {
        shown = windowPixels(x.display(), win);
        if (!shown || shown->w != drawn.w || shown->h != drawn.h) return false;
        differing = 0;
        for (int y = 0; y < drawn.h; ++y) {
          for (int xx = 0; xx < drawn.w; ++xx) {
            uint32_t want = drawn.at(xx, y);
            if ((want >> 24) != 0xff) continue;  // the corners
            if ((shown->at(xx, y) & 0xffffff) != (want & 0xffffff)) ++differing;
          }
        }
        return differing < 200;  // a caret is 2 × 20 pixels
      },
      10))
      << "pixels differing: " << differing;
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->depth, 24);
  // Without a compositing manager the corners are cut out of the window's shape.
  EXPECT_FALSE(shapeCovers(x.display(), win, 0, 0));
  EXPECT_TRUE(shapeCovers(x.display(), win, 12, 0));
  EXPECT_TRUE(shapeCovers(x.display(), win, 375, 237));
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndSocket, PanelImage, ::testing::Values("", "KS_NOSHM"));

// Under a compositing manager the window has an alpha channel and the drawn corners are
// transparent, with the full rectangle as its shape.
TEST_F(PanelImage, CompositedPanelHasSeeThroughCorners) {
  if (!ksFindProgram("xcompmgr")) GTEST_SKIP() << "no xcompmgr";
  SpawnOptions opts;
  opts.argv = {"xcompmgr"};
  opts.env = sb.environment();
  auto comp = ksSpawn(opts);
  ASSERT_TRUE(comp);
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{*comp};
  ASSERT_TRUE(waitFor([&] { return compositorRunning(x.display()); }));
  uint32_t win = showAnswer();
  ASSERT_NE(win, 0u);
  std::optional<Pixels> shown;
  ASSERT_TRUE(waitFor(
      [&] {
        shown = windowPixels(x.display(), win);
        return shown && shown->at(375, 237) >> 24 == 0xff;
      },
      10));
  EXPECT_EQ(shown->depth, 32);
  EXPECT_EQ(shown->at(0, 0), 0u);  // fully transparent, premultiplied
  EXPECT_EQ(shown->at(375, 237) >> 24, 0xffu);
  EXPECT_TRUE(shapeCovers(x.display(), win, 0, 0));
}

// The window pixels the panel shows the moment it is viewable (read once, with no redraw
// waited for) and the snapshot image of the same state: a show never puts a blank or stale
// frame on the screen.
struct FirstFrame : PanelImage {
  // The visible panel window (0 while none).
  uint32_t visiblePanel() const {
    auto r = tool({"xdotool", "search", "--onlyvisible", "--name", "^kestrun$"});
    return r.status == 0 ? static_cast<uint32_t>(std::strtoul(r.out.c_str(), nullptr, 10)) : 0;
  }

  // Starts of the launcher's process image so far (its KS_DEBUG line).
  size_t starts() const {
    std::string err = gui->stderrText();
    size_t n = 0;
    for (size_t at = err.find("] started in "); at != std::string::npos;
         at = err.find("] started in ", at + 1)) {
      ++n;
    }
    return n;
  }

  // Presses the toggle and reads the panel's pixels the first time it is found viewable.
  std::optional<Pixels> showAndRead() {
    tool({"xdotool", "key", "ctrl+alt+k"});
    uint32_t win = 0;
    if (!waitFor([&] { return (win = visiblePanel()) != 0; }, 10)) return std::nullopt;
    return windowPixels(x.display(), win);
  }

  void hide() {
    tool({"xdotool", "key", "ctrl+alt+k"});
    ASSERT_TRUE(waitFor([&] { return visiblePanel() == 0; }, 10));
  }

  // The first frame equals the snapshot image of the same state (all but the caret).
  void expectSnapshotImage(const Pixels& first, const std::string& dumpHas = "") {
    std::remove(sb.path("snap.png").c_str());
    std::string dump = gui->snapshot("@same");
    ASSERT_TRUE(waitFor([&] { return sb.exists("snap.png"); }, 10));
    if (!dumpHas.empty()) {
      EXPECT_NE(dump.find(dumpHas), std::string::npos) << dump;
    }
    Pixels drawn = pngPixels(sb.path("snap.png"));
    ASSERT_EQ(first.w, drawn.w);
    ASSERT_EQ(first.h, drawn.h);
    long differing = 0;
    for (int y = 0; y < drawn.h; ++y) {
      for (int xx = 0; xx < drawn.w; ++xx) {
        uint32_t want = drawn.at(xx, y);
        if ((want >> 24) != 0xff) continue;  // the corners
        if ((first.at(xx, y) & 0xffffff) != (want & 0xffffff)) ++differing;
      }
    }
    EXPECT_LT(differing, 60) << "pixels differing from the snapshot image";  // a caret: 2 × 20
  }

  void entry(const std::string& id, const std::string& name) {
    sb.write("xdg-data/applications/" + id + ".desktop",
             "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n");
  }

  void run() {
    entry("first", "First Tool");
    sb.env["KS_DEBUG"] = "1";
    gui.emplace(sb);
    ASSERT_TRUE(gui->alive()) << gui->stderrText();

    auto first = showAndRead();
    ASSERT_TRUE(first);
    expectSnapshotImage(*first, "First Tool");

    // Shown again at once.
    hide();
    first = showAndRead();
    ASSERT_TRUE(first);
    expectSnapshotImage(*first);

    // Hidden long enough for the process to renew itself, with a new entry meanwhile.
    ASSERT_TRUE(waitFor([&] { return starts() == 1; }, 10)) << gui->stderrText();
    hide();
    entry("second", "Second Tool");
    ASSERT_TRUE(waitFor([&] { return starts() == 2; }, 30)) << gui->stderrText();
    first = showAndRead();
    ASSERT_TRUE(first);
    expectSnapshotImage(*first, "Second Tool");
  }
};

TEST_F(FirstFrame, EveryShowPutsTheDrawnPanelOnScreen) {
  run();
}

TEST_F(FirstFrame, EveryShowPutsTheDrawnPanelOnScreenUnderACompositor) {
  if (!ksFindProgram("xcompmgr")) GTEST_SKIP() << "no xcompmgr";
  SpawnOptions opts;
  opts.argv = {"xcompmgr"};
  opts.env = sb.environment();
  auto comp = ksSpawn(opts);
  ASSERT_TRUE(comp);
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{*comp};
  ASSERT_TRUE(waitFor([&] { return compositorRunning(x.display()); }));
  run();
}

}  // namespace
