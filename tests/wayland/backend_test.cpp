// Which desktop backend a process chooses, and how clipboard types cross to Wayland's MIME
// types and back.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/wayland/clipboard.h"
#include "platform/wayland/sway.h"

namespace {

TEST(Backend, ChoiceFollowsTheSwitchThenTheDisplays) {
  struct Case {
    std::optional<std::string> forced;
    bool wayland, x11;
    const char* want;
  } cases[] = {
      {std::nullopt, true, false, "wayland"},
      {std::nullopt, false, true, "x11"},
      // Both offered: X11 through XWayland until asked otherwise.
      {std::nullopt, true, true, "x11"},
      {std::nullopt, false, false, "x11"},
      {"wayland", true, true, "wayland"},
      {"wayland", false, true, "wayland"},
      {"x11", true, false, "x11"},
      {"x11", true, true, "x11"},
      // A name that is no backend is ignored.
      {"mir", true, false, "wayland"},
      {"mir", true, true, "x11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ksChooseBackend(c.forced, c.wayland, c.x11), c.want)
        << c.forced.value_or("(unset)") << " wayland=" << c.wayland << " x11=" << c.x11;
  }
}

TEST(Backend, ClipboardTypesMapToMimeTypesAndBack) {
  for (const char* type : {kPbText, kPbHTML, kPbFileURL, kPbPNG, kPbTIFF, kPbConcealed}) {
    auto mimes = ksWaylandMimesFor(type);
    ASSERT_FALSE(mimes.empty()) << type;
    for (const auto& m : mimes) EXPECT_EQ(ksTypeForWaylandMime(m), type) << m;
  }
  // Text goes out as UTF-8 first; what other clients offer is read by its MIME type.
  EXPECT_EQ(ksWaylandMimesFor(kPbText).front(), "text/plain;charset=utf-8");
  EXPECT_EQ(ksTypeForWaylandMime("text/plain"), kPbText);
  EXPECT_EQ(ksTypeForWaylandMime("image/jpeg"), "image/jpeg");
  EXPECT_EQ(ksTypeForWaylandMime("com.example.custom"), "com.example.custom");
  EXPECT_EQ(ksTypeForWaylandMime("TEXT"), "");
  EXPECT_EQ(ksTypeForWaylandMime("application/x-foo"), "");
}

// A tree as sway's IPC gives it: an output with a workspace holding a tiled and a floating
// window.
constexpr const char* kTree = R"({"type": "root", "nodes": [
  {"type": "output", "name": "__i3", "rect": {"x": 0, "y": 0, "width": 1, "height": 1}},
  {"type": "output", "name": "HEADLESS-1", "rect": {"x": 0, "y": 0, "width": 1280, "height": 800},
   "nodes": [{"type": "workspace", "rect": {"x": 0, "y": 30, "width": 1280, "height": 770},
     "nodes": [{"type": "con", "id": 7, "pid": 100, "name": "editor", "focused": false,
                "rect": {"x": 0, "y": 30, "width": 640, "height": 770},
                "deco_rect": {"x": 0, "y": 0, "width": 640, "height": 0}}],
     "floating_nodes": [{"type": "floating_con", "id": 9, "pid": 200, "name": "notes",
                "focused": true, "fullscreen_mode": 1,
                "rect": {"x": 100, "y": 125, "width": 300, "height": 200},
                "deco_rect": {"x": 0, "y": 0, "width": 300, "height": 25}}]}]}]})";

TEST(Sway, TreeGivesWindowsAndScreens) {
  auto windows = ksSwayWindows(kTree);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].id, 7u);
  EXPECT_EQ(windows[0].pid, 100);
  EXPECT_EQ(windows[0].title, "editor");
  EXPECT_FALSE(windows[0].floating);
  EXPECT_EQ(windows[0].rect, (WinRect{0, 30, 640, 770}));
  EXPECT_EQ(windows[1].id, 9u);
  EXPECT_TRUE(windows[1].floating);
  EXPECT_TRUE(windows[1].focused);
  EXPECT_TRUE(windows[1].fullScreen);
  EXPECT_EQ(windows[1].deco, 25);
  auto screens = ksSwayScreens(kTree);
  ASSERT_EQ(screens.size(), 1u);  // the hidden "__i3" output is none
  EXPECT_EQ(screens[0].frame, (WinRect{0, 0, 1280, 800}));
  EXPECT_EQ(screens[0].visible, (WinRect{0, 30, 1280, 770}));
}

// The tree comes from another process: fields of another kind than expected count as missing,
// and nothing in it can throw or recurse without bound.
TEST(Sway, OddTreesGiveWhatTheyCanWithoutThrowing) {
  struct Case {
    const char* tree;
    size_t windows;
  } cases[] = {
      {"", 0},
      {"not json", 0},
      {"[1, 2, 3]", 0},
      {R"({"nodes": {"pid": 1}})", 0},
      {R"({"nodes": [{"id": "7", "pid": 3}]})", 0},  // no usable id
      {R"({"nodes": [{"id": 7, "pid": null}]})", 0},
      {R"({"nodes": [{"id": 7, "pid": 3, "name": 5, "rect": "wide", "focused": "yes",
                      "deco_rect": [25], "fullscreen_mode": "on"}]})",
       1},
      {R"({"type": "root", "nodes": [{"type": "output", "rect": null, "nodes": 3}]})", 0},
  };
  for (const auto& c : cases) {
    std::vector<SwayWindow> got;
    EXPECT_NO_THROW(got = ksSwayWindows(c.tree)) << c.tree;
    EXPECT_EQ(got.size(), c.windows) << c.tree;
    EXPECT_NO_THROW(ksSwayScreens(c.tree)) << c.tree;
  }
  auto odd = ksSwayWindows(cases[6].tree);
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].title, std::nullopt);
  EXPECT_EQ(odd[0].rect, WinRect{});
  EXPECT_FALSE(odd[0].focused);
  EXPECT_FALSE(odd[0].fullScreen);
  // Nested deeper than any real tree: the walk stops instead of exhausting the stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += R"({"nodes": [)";
  deep += R"({"id": 1, "pid": 1})";
  for (int i = 0; i < 100000; ++i) deep += "]}";
  EXPECT_TRUE(ksSwayWindows(deep).empty());
  auto screens = ksSwayScreens(R"({"nodes": [{"type": "output", "rect": null, "nodes": 3}]})");
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, WinRect{});
}

}  // namespace
