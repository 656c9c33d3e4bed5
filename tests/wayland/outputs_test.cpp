// The plain parts of the Wayland backend: the focused output in sway's answer, the flip to
// bottom-left coordinates, the list of interfaces left unused, and the clipboard's protocol.
#include <gtest/gtest.h>

#include "platform/wayland/clipboard.h"
#include "platform/wayland/conn.h"
#include "platform/wayland/outputs.h"

namespace {

TEST(WaylandOutputs, TheFocusedOutputIsReadFromSwaysAnswer) {
  struct Case {
    const char* answer;
    std::optional<std::string> want;
  } cases[] = {
      {R"([{"name": "DP-1", "active": true, "focused": false},
           {"name": "HDMI-A-1", "active": true, "focused": true}])",
       "HDMI-A-1"},
      {R"([{"name": "DP-1", "focused": true}])", "DP-1"},
      // A disabled output keeps no focus; none focused, or no array: unknown.
      {R"([{"name": "DP-1", "active": false, "focused": true}])", std::nullopt},
      {R"([{"name": "DP-1", "focused": false}])", std::nullopt},
      {R"([{"name": 5, "focused": true}, {"focused": "yes", "name": "DP-2"}, 3])", std::nullopt},
      {R"({"name": "DP-1", "focused": true})", std::nullopt},
      {"", std::nullopt},
      {"[{", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ksSwayFocusedOutput(c.answer), c.want) << c.answer;
  }
}

TEST(WaylandOutputs, RectanglesFlipToBottomLeftCoordinates) {
  // A 1280 × 800 output, a 1024 × 768 one right of it, and one below the first.
  auto f = ksWaylandFlip({{0, 0, 1280, 800}, {1280, 0, 1024, 768}, {0, 800, 1920, 1080}});
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].x, 0);
  EXPECT_EQ(f[0].y, 1080);
  EXPECT_EQ(f[1].x, 1280);
  EXPECT_EQ(f[1].y, 1112);  // its top edge level with the first's
  EXPECT_EQ(f[1].w, 1024);
  EXPECT_EQ(f[1].h, 768);
  EXPECT_EQ(f[2].y, 0);
  EXPECT_TRUE(ksWaylandFlip({}).empty());
}

TEST(WaylandOutputs, LogicalRectanglesPreferWhatXdgOutputTells) {
  WlOutput o;
  o.x = 10, o.y = 20, o.width = 3000, o.height = 2000, o.scale = 2;
  EXPECT_EQ(Wl::logicalRect(o).w, 1500);
  EXPECT_EQ(Wl::logicalRect(o).x, 10);
  o.logical = true;
  o.lx = 1280, o.ly = 0, o.lw = 2000, o.lh = 1333;  // a scale of 1.5
  EXPECT_EQ(Wl::logicalRect(o).x, 1280);
  EXPECT_EQ(Wl::logicalRect(o).w, 2000);
  EXPECT_EQ(Wl::logicalSize(o), std::make_pair(2000, 1333));
}

TEST(WaylandOutputs, IgnoredInterfacesAreWholeNamesOfTheList) {
  const std::string list = "zwlr_layer_shell_v1, zwlr_data_control_manager_v1";
  EXPECT_TRUE(ksWaylandListed(list, "zwlr_layer_shell_v1"));
  EXPECT_TRUE(ksWaylandListed(list, "zwlr_data_control_manager_v1"));
  EXPECT_FALSE(ksWaylandListed(list, "zwlr_layer_shell"));
  EXPECT_FALSE(ksWaylandListed(list, "layer_shell_v1"));
  EXPECT_FALSE(ksWaylandListed(list, "wl_seat"));
  EXPECT_FALSE(ksWaylandListed("", "wl_seat"));
  EXPECT_TRUE(ksWaylandListed("a b,c", "b"));
}

// The standard data-control protocol before wlroots' one, either before the seat's data
// device, which sees the clipboard only through the focus.
TEST(WaylandOutputs, TheClipboardProtocolIsChosenByPreference) {
  using K = WlClipboardKind;
  struct Case {
    bool ext, wlr, device;
    K want;
  } cases[] = {
      {true, true, true, K::ExtDataControl},  {true, false, false, K::ExtDataControl},
      {false, true, true, K::WlrDataControl}, {false, true, false, K::WlrDataControl},
      {false, false, true, K::DataDevice},    {false, false, false, K::None},
      {true, false, true, K::ExtDataControl},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ksWaylandClipboardKind(c.ext, c.wlr, c.device), c.want) << c.ext << c.wlr << c.device;
  }
}

}  // namespace
