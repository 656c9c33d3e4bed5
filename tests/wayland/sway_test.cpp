// The launcher on a headless sway: shown by `kestrun --toggle` as an overlay with the
// keyboard, typed into with wtype, its pixels read with grim and the clipboard with wl-paste
// and wl-copy. No fixed sleeps: every check polls until it holds.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness/sandbox.h"
#include "harness/sway.h"

namespace {

// The 1280 × 800 output: the panel (750 × 474) is centred, its top 24 % down.
constexpr int kMidX = 640, kMidY = 400;
constexpr int kTop = 192, kLeft = 265, kRight = 1014;

struct SwayDesktop : ::testing::Test {
  Sway sway;
  Sandbox sb;
  uint32_t background = 0;

  void SetUp() override {
    if (!sway.ok()) GTEST_SKIP() << sway.failure();
    for (const char* tool : {"wtype", "grim", "wl-paste", "wl-copy", "swaymsg"}) {
      if (!ksFindProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ASSERT_TRUE(sway.holdKeyboard());
    sway.useFor(sb);
    auto shot = sway.screenshot();
    ASSERT_GT(shot.width, 0);
    background = shot.at(kMidX, kMidY);
  }

  bool panelShown() const {
    auto s = sway.screenshot();
    return s.width > 0 && s.at(kMidX, kMidY) != background;
  }
  bool panelHidden() const {
    auto s = sway.screenshot();
    return s.width > 0 && s.at(kMidX, kMidY) == background;
  }
  std::string clipboard() const { return sway.tool({"wl-paste", "--no-newline"}).out; }
};

TEST_F(SwayDesktop, ToggleShowsThePanelWithTheKeyboardTypingAnswersReturnCopies) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(panelHidden());
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return panelShown(); })) << gui.stderrText();

  // Placed as on X11: centred, at 24 % from the top of the output.
  auto shot = sway.screenshot();
  EXPECT_EQ(shot.at(kMidX, kTop - 1), background);
  EXPECT_NE(shot.at(kMidX, kTop), background);
  EXPECT_EQ(shot.at(kLeft - 1, kMidY), background);
  EXPECT_NE(shot.at(kLeft + 1, kMidY), background);
  EXPECT_NE(shot.at(kRight - 1, kMidY), background);
  EXPECT_EQ(shot.at(kRight + 1, kMidY), background);

  // The keyboard is the panel's: typed keys reach the query field.
  ASSERT_EQ(sway.tool({"wtype", "2+2"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").find("? 2+2 [") == 0; }))
      << gui.snapshot("@same|nopng").substr(0, 60);
  ASSERT_EQ(sway.tool({"wtype", "-k", "Return"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return clipboard() == "4"; })) << clipboard();
  EXPECT_TRUE(waitFor([&] { return panelHidden(); }));

  // Shown again from hidden, Escape hides it; --show and --hide do what they say.
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return panelShown(); }));
  ASSERT_EQ(sway.tool({"wtype", "-k", "Escape"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return panelHidden(); }));
  ASSERT_EQ(sb.run({"--show"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return panelShown(); }));
  ASSERT_EQ(sb.run({"--hide"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return panelHidden(); }));
}

// Copies by other clients reach the history while the panel is hidden (no focus needed).
TEST_F(SwayDesktop, CopiesOfOtherClientsAreRecorded) {
  sb.env["KS_DEBUG"] = "1";
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(waitFor([&] {
    return gui.stderrText().find("] clipboard capture ") != std::string::npos;
  })) << gui.stderrText();
  // wl-copy serves from the background; its output goes nowhere so the run ends.
  auto copy = [&](const std::string& text) {
    return sway.tool({"/bin/sh", "-c", "wl-copy -- \"$0\" >/dev/null 2>&1", text}).status;
  };
  ASSERT_EQ(copy("first on wayland"), 0);
  EXPECT_TRUE(waitFor([&] {
    return sb.run({"--run", "clipboard", "list"}).out.find("\tfirst on wayland\n") !=
           std::string::npos;
  })) << gui.stderrText();
  ASSERT_EQ(copy("second on wayland"), 0);
  EXPECT_TRUE(waitFor([&] {
    return sb.run({"--run", "clipboard", "list"}).out.find("\tsecond on wayland\n") !=
           std::string::npos;
  })) << gui.stderrText();
  auto list = sb.run({"--run", "clipboard", "list"}).out;
  EXPECT_LT(list.find("second on wayland"), list.find("first on wayland")) << list;
}

// The output shows the pass the snapshot wrote, pixel for pixel, with see-through corners.
TEST_F(SwayDesktop, TheOutputShowsTheDrawnPass) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return panelShown(); })) << gui.stderrText();
  ASSERT_EQ(sway.tool({"wtype", "2+2"}).status, 0);
  std::remove(sb.path("snap.png").c_str());
  ASSERT_TRUE(waitFor([&] { return gui.snapshot("@same").find("? 2+2 [") == 0; }));
  ASSERT_TRUE(waitFor([&] { return sb.exists("snap.png"); }));
  cairo_surface_t* png = cairo_image_surface_create_from_png(sb.path("snap.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  const int stride = cairo_image_surface_get_stride(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  auto drawn = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x];
  };
  ASSERT_EQ(w, kRight - kLeft + 1);
  // The output may still be catching up with the pass, or the caret may have blinked since:
  // wait until all but a few pixels match.
  long differing = -1;
  Sway::Shot shot;
  EXPECT_TRUE(waitFor([&] {
    shot = sway.screenshot();
    if (shot.width == 0) return false;
    differing = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t want = drawn(x, y);
        if ((want >> 24) != 0xff) continue;  // the corners
        if (shot.at(kLeft + x, kTop + y) != (want & 0xffffff)) ++differing;
      }
    }
    return differing < 200;  // a caret is 2 × 20 pixels
  })) << "pixels differing: "
      << differing;
  EXPECT_EQ(drawn(0, 0) >> 24, 0u);
  EXPECT_EQ(shot.at(kLeft, kTop), background);  // composited over what lies below
  cairo_surface_destroy(png);
}

// A key held down repeats at the compositor's rate until it is let go.
TEST_F(SwayDesktop, AHeldKeyRepeats) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return panelShown(); })) << gui.stderrText();
  // Held for three seconds: far past the first repeat's delay (600 ms by default).
  ASSERT_EQ(sway.tool({"wtype", "-P", "x", "-s", "3000", "-p", "x"}).status, 0);
  std::string field;
  EXPECT_TRUE(waitFor([&] {
    std::string snap = gui.snapshot("@same|nopng");
    field = snap.substr(0, snap.find(" ["));
    return field.rfind("? xx", 0) == 0;
  })) << field;
  EXPECT_EQ(field.find_first_not_of('x', 2), std::string::npos) << field;
}

// On an output of two pixels per point the panel has the same place and size in points.
TEST(SwayScaled, ThePanelKeepsItsPlaceInPoints) {
  Sway sway(2);
  if (!sway.ok()) GTEST_SKIP() << sway.failure();
  if (!ksFindProgram("grim")) GTEST_SKIP() << "grim is not installed";
  Sandbox sb;
  sway.useFor(sb);
  const uint32_t background = sway.screenshot().at(2 * kMidX, 2 * kMidY);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  Sway::Shot shot;
  ASSERT_TRUE(waitFor([&] {
    shot = sway.screenshot();
    return shot.width == 2560 && shot.at(2 * kMidX, 2 * kMidY) != background;
  })) << gui.stderrText();
  EXPECT_EQ(shot.at(2 * kMidX, 2 * kTop - 1), background);
  EXPECT_NE(shot.at(2 * kMidX, 2 * kTop), background);
  EXPECT_EQ(shot.at(2 * kLeft - 1, 2 * kMidY), background);
  EXPECT_NE(shot.at(2 * kLeft + 1, 2 * kMidY), background);
  EXPECT_NE(shot.at(2 * kRight + 1, 2 * kMidY), background);
  EXPECT_EQ(shot.at(2 * kRight + 2, 2 * kMidY), background);
  EXPECT_TRUE(gui.alive()) << gui.stderrText();
}

// A launcher whose compositor goes away ends, shown or hidden, instead of running unseen.
TEST_F(SwayDesktop, ALostCompositorEndsTheProcess) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return panelShown(); })) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return panelHidden(); }));
  sway.stop();
  EXPECT_TRUE(waitFor([&] { return !gui.alive(); })) << gui.stderrText();
  EXPECT_NE(gui.stderrText().find("kestrun: lost the connection to the Wayland compositor\n"),
            std::string::npos)
      << gui.stderrText();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A copy far larger than a pipe holds is read whole (and, being longer than the history's
// limit, not kept).
TEST_F(SwayDesktop, AVeryLargeCopyIsReadWhole) {
  sb.env["KS_DEBUG"] = "1";
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(waitFor([&] {
    return gui.stderrText().find("] clipboard capture ") != std::string::npos;
  })) << gui.stderrText();
  const std::string big(5 * 1024 * 1024, 'x');
  ASSERT_EQ(sway.tool({"/bin/sh", "-c", "wl-copy >/dev/null 2>&1"}, big).status, 0);
  EXPECT_TRUE(waitFor([&] {
    return gui.stderrText().find(": skipped: 5242880 characters\n") != std::string::npos;
  })) << gui.stderrText();
}

// Hidden, the launcher renews its process image; what it put on the clipboard stays there
// (a process of its own takes it over), and the renewed launcher does not take it for a copy.
TEST_F(SwayDesktop, TheClipboardOutlivesTheRenewal) {
  sb.env["KS_DEBUG"] = "1";
  sb.env["KS_NOHOTKEY"] = std::nullopt;
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return panelShown(); })) << gui.stderrText();
  ASSERT_EQ(sway.tool({"wtype", "6*7"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").find("? 6*7 [") == 0; }));
  ASSERT_EQ(sway.tool({"wtype", "-k", "Return"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return clipboard() == "42"; })) << clipboard();
  ASSERT_TRUE(waitFor([&] { return count(gui.stderrText(), "] clipboard capture from") == 2; }, 30))
      << gui.stderrText();
  ASSERT_TRUE(gui.waitReady());
  EXPECT_EQ(clipboard(), "42");

  ASSERT_EQ(sway.tool({"/bin/sh", "-c", "wl-copy 'after the renewal' >/dev/null 2>&1"}).status, 0);
  EXPECT_TRUE(waitFor([&] {
    return sb.run({"--run", "clipboard", "list"}).out.find("\tafter the renewal\n") !=
           std::string::npos;
  })) << gui.stderrText();
  // The renewed process recorded that copy and nothing before it.
  const std::string err = gui.stderrText();
  const std::string renewed = err.substr(err.rfind("] clipboard capture from"));
  EXPECT_EQ(count(renewed, "] clipboard "), 2u) << renewed;  // its start, and the one copy
  EXPECT_NE(renewed.find("text recorded"), std::string::npos) << renewed;
  // What to bind is said once, not again by the renewed process.
  EXPECT_EQ(count(err,
                  "kestrun: Wayland has no global hotkeys; bind `kestrun --toggle` in the "
                  "compositor (sway: bindsym $mod+space exec kestrun --toggle)\n"),
            1u)
      << err;
}

}  // namespace
