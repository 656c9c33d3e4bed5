// The panel on compositors without a layer shell (GNOME's case, made on sway by leaving its
// layer shell unused): a window of its own that takes the keyboard when shown and is gone
// from the window tree when hidden.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "harness/sandbox.h"
#include "harness/sway.h"

namespace {

using json = nlohmann::json;

// The node of sway's tree whose app_id is `appId` (depth first), or null.
const json* findApp(const json& node, const std::string& appId) {
  if (!node.is_object()) return nullptr;
  auto id = node.find("app_id");
  if (id != node.end() && id->is_string() && *id == appId) return &node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    auto list = node.find(key);
    if (list == node.end() || !list->is_array()) continue;
    for (const auto& c : *list) {
      if (const json* found = findApp(c, appId)) return found;
    }
  }
  return nullptr;
}

struct SwayWindowPanel : ::testing::Test {
  Sway sway;
  Sandbox sb;

  void SetUp() override {
    if (!sway.ok()) GTEST_SKIP() << sway.failure();
    for (const char* tool : {"wtype", "wl-paste", "swaymsg"}) {
      if (!ksFindProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ASSERT_TRUE(sway.holdKeyboard());
    sway.useFor(sb);
    sb.env["KS_WL_IGNORE"] = "zwlr_layer_shell_v1";
  }

  json tree() const {
    return json::parse(sway.tool({"swaymsg", "-r", "-t", "get_tree"}).out, nullptr, false);
  }
  // The panel's window as the compositor lists it (null json when it has none).
  json panel() const {
    json t = tree();
    const json* p = findApp(t, "kestrun");
    return p ? *p : json();
  }
  bool shownWithKeyboard() const {
    json p = panel();
    return p.is_object() && p.value("focused", false);
  }
  bool gone() const {
    json t = tree();
    return t.is_object() && !findApp(t, "kestrun");
  }
  std::string clipboard() const { return sway.tool({"wl-paste", "--no-newline"}).out; }
};

TEST_F(SwayWindowPanel, ToggleShowsAnUndecoratedWindowWithTheKeyboard) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(gone());
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return shownWithKeyboard(); })) << gui.stderrText() << "\n"
                                                            << tree().dump(1);

  // The panel's size, floating over the tiled windows, with no title bar or border.
  json p = panel();
  EXPECT_EQ(p["type"], "floating_con") << p.dump(1);
  EXPECT_EQ(p["rect"]["width"], 750) << p.dump(1);
  EXPECT_EQ(p["rect"]["height"], 474) << p.dump(1);
  EXPECT_EQ(p["deco_rect"]["height"], 0) << p.dump(1);
  EXPECT_EQ(p["name"], "kestrun");

  // Typed keys reach the field; Return copies the answer and hides the window.
  ASSERT_EQ(sway.tool({"wtype", "2+2"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").find("? 2+2 [") == 0; }))
      << gui.snapshot("@same|nopng").substr(0, 60);
  ASSERT_EQ(sway.tool({"wtype", "-k", "Return"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return clipboard() == "4"; })) << clipboard();
  EXPECT_TRUE(waitFor([&] { return gone(); })) << tree().dump(1);

  // Shown again it has the keyboard again; Escape, --hide and a click elsewhere hide it.
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return shownWithKeyboard(); })) << gui.stderrText();
  ASSERT_EQ(sway.tool({"wtype", "-k", "Escape"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return gone(); })) << tree().dump(1);
  ASSERT_EQ(sb.run({"--show"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return shownWithKeyboard(); })) << gui.stderrText();
  ASSERT_EQ(sway.tool({"wtype", "x"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").find("? x [") == 0; }))
      << gui.snapshot("@same|nopng").substr(0, 60);
  ASSERT_EQ(sb.run({"--hide"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return gone(); })) << tree().dump(1);
  EXPECT_TRUE(gui.alive()) << gui.stderrText();
}

// The window loses the keyboard to another window: the panel hides, as it does on X11.
TEST_F(SwayWindowPanel, FocusTakenByTheCompositorHidesIt) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return shownWithKeyboard(); })) << gui.stderrText();
  // An empty workspace of its own takes the focus away.
  ASSERT_EQ(sway.tool({"swaymsg", "workspace", "9"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return gone(); })) << tree().dump(1);
  ASSERT_EQ(sway.tool({"swaymsg", "workspace", "1"}).status, 0);
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return shownWithKeyboard(); })) << gui.stderrText();
}

}  // namespace
