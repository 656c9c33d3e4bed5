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

namespace {

// Two outputs side by side: the 1280 × 800 one of the harness and, right of it, one of 1024 ×
// 768 points drawn at 1.5 pixels per point (whose logical size only xdg-output tells: its mode
// divided by its integer scale of 2 would make it 768 × 576).
struct SwayTwoOutputs : ::testing::Test {
  Sway sway;
  Sandbox sb;
  uint32_t background = 0;

  void SetUp() override {
    if (!sway.ok()) GTEST_SKIP() << sway.failure();
    for (const char* tool : {"grim", "swaymsg"}) {
      if (!ksFindProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    ASSERT_EQ(sway.tool({"swaymsg", "create_output"}).status, 0);
    ASSERT_EQ(sway.tool({"swaymsg", "output", "HEADLESS-2", "mode", "1536x1152", "position", "1280",
                         "0", "scale", "1.5"})
                  .status,
              0);
    ASSERT_TRUE(waitFor([&] {
      auto outs =
          json::parse(sway.tool({"swaymsg", "-r", "-t", "get_outputs"}).out, nullptr, false);
      if (!outs.is_array() || outs.size() != 2) return false;
      for (const auto& o : outs) {
        if (o.value("name", "") == "HEADLESS-2") return o["rect"]["width"] == 1024;
      }
      return false;
    }));
    sway.useFor(sb);
    background = shot().at(640, 400);
  }
  // The whole layout at one pixel per point.
  Sway::Shot shot() const { return sway.screenshot(1); }
  void focus(const char* output) {
    ASSERT_EQ(sway.tool({"swaymsg", "focus", "output", output}).status, 0);
  }
  // Waits for the panel on the second output (x 1280 to 2304): centred there, x 1417 to 2166,
  // nothing of it on the first.
  Sway::Shot shownOnTheSecond(const Launcher& gui) {
    Sway::Shot s;
    EXPECT_TRUE(waitFor([&] {
      s = shot();
      return s.width == 2304 && s.at(1792, 400) != background;
    })) << gui.stderrText();
    EXPECT_EQ(s.at(640, 400), background);
    EXPECT_EQ(s.at(1413, 400), background);
    EXPECT_NE(s.at(1419, 400), background);
    EXPECT_NE(s.at(2164, 400), background);
    EXPECT_EQ(s.at(2170, 400), background);
    return s;
  }
};

TEST_F(SwayTwoOutputs, ThePanelOpensCentredOnTheOutputWithTheFocus) {
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  focus("HEADLESS-2");
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  // Centred on the second output at 24 % of its height: from y 184 (its edges blend with what
  // lies below when scaled).
  Sway::Shot s = shownOnTheSecond(gui);
  EXPECT_EQ(s.at(1792, 180), background);
  EXPECT_NE(s.at(1792, 186), background);

  // Hidden, and shown again with the focus on the first output: there, as with one output.
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return shot().at(1792, 400) == background; }));
  focus("HEADLESS-1");
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] {
    s = shot();
    return s.at(640, 400) != background;
  })) << gui.stderrText();
  EXPECT_EQ(s.at(1792, 400), background);
  EXPECT_EQ(s.at(263, 400), background);
  EXPECT_NE(s.at(267, 400), background);
  EXPECT_EQ(s.at(640, 190), background);
  EXPECT_NE(s.at(640, 194), background);
}

// Without the compositor's IPC the focused output is unknown: the compositor puts the panel on
// the output it deems active (sway: the focused one), centred across it.
TEST_F(SwayTwoOutputs, WithoutIpcTheCompositorChoosesTheOutput) {
  sb.env["SWAYSOCK"] = std::nullopt;
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  focus("HEADLESS-2");
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  shownOnTheSecond(gui);
}

}  // namespace

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Without a data-control protocol (GNOME's case) the clipboard is seen through the panel's
// focus: copies made while it has the keyboard are recorded, and the latest one made while it
// was hidden when it opens; the launcher says so once.
TEST_F(SwayWindowPanel, WithoutDataControlCopiesAreSeenWhileThePanelHasTheKeyboard) {
  if (!ksFindProgram("wl-copy")) GTEST_SKIP() << "wl-copy is not installed";
  sb.env["KS_WL_IGNORE"] = "zwlr_layer_shell_v1,zwlr_data_control_manager_v1";
  sb.env["KS_DEBUG"] = "1";
  sb.env["KS_NOHOTKEY"] = std::nullopt;  // notices are given as to a user
  auto copy = [&](const std::string& text) {
    return sway.tool({"/bin/sh", "-c", "wl-copy -- \"$0\" >/dev/null 2>&1", text}).status;
  };
  auto recorded = [&](const std::string& text) {
    return sb.run({"--run", "clipboard", "list"}).out.find("\t" + text + "\n") != std::string::npos;
  };
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_TRUE(waitFor([&] {
    return gui.stderrText().find("] clipboard capture ") != std::string::npos;
  })) << gui.stderrText();

  ASSERT_EQ(copy("made while hidden"), 0);
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return shownWithKeyboard(); })) << gui.stderrText();
  EXPECT_TRUE(waitFor([&] { return recorded("made while hidden"); })) << gui.stderrText();

  ASSERT_EQ(copy("made while open"), 0);
  EXPECT_TRUE(waitFor([&] { return recorded("made while open"); })) << gui.stderrText();

  // Opened again over the same contents, the compositor shows them again: no new copy.
  ASSERT_EQ(sway.tool({"wtype", "-k", "Escape"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return gone(); }));
  const size_t recordedBefore = occurrences(gui.stderrText(), " recorded");
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return shownWithKeyboard(); })) << gui.stderrText();
  ASSERT_EQ(copy("one more"), 0);
  EXPECT_TRUE(waitFor([&] { return recorded("one more"); })) << gui.stderrText();
  EXPECT_EQ(occurrences(gui.stderrText(), " recorded"), recordedBefore + 1) << gui.stderrText();

  // The panel's own copy reaches the clipboard through the seat, and the history.
  ASSERT_EQ(sway.tool({"wtype", "3*3"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").find("? 3*3 [") == 0; }));
  ASSERT_EQ(sway.tool({"wtype", "-k", "Return"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return clipboard() == "9"; })) << clipboard();
  EXPECT_TRUE(waitFor([&] { return recorded("9"); })) << gui.stderrText();
  ASSERT_TRUE(waitFor([&] { return gone(); }));

  const std::string notice =
      "kestrun: this compositor shows the clipboard only to the window with the keyboard: the "
      "clipboard history sees copies made elsewhere only while the panel is open (the latest "
      "one when it opens)\n";
  EXPECT_EQ(occurrences(gui.stderrText(), notice), 1u) << gui.stderrText();
}

}  // namespace

namespace {

// Hidden, the launcher renews its process image. Through the focus no other client could take
// the clipboard over, so what the launcher copied is served on from its old connection; the
// renewed launcher still answers the toggle.
TEST_F(SwayWindowPanel, WithoutDataControlTheCopyOutlivesTheRenewal) {
  sb.env["KS_WL_IGNORE"] = "zwlr_layer_shell_v1,zwlr_data_control_manager_v1";
  sb.env["KS_DEBUG"] = "1";
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return shownWithKeyboard(); })) << gui.stderrText();
  ASSERT_EQ(sway.tool({"wtype", "6*7"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").find("? 6*7 [") == 0; }));
  ASSERT_EQ(sway.tool({"wtype", "-k", "Return"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return clipboard() == "42"; })) << clipboard();
  const std::string start = "] clipboard capture from";
  ASSERT_TRUE(waitFor(
      [&] {
        const std::string err = gui.stderrText();
        return err.find(start) != err.rfind(start);
      },
      30))
      << gui.stderrText();
  ASSERT_TRUE(gui.waitReady());
  EXPECT_EQ(clipboard(), "42");
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return shownWithKeyboard(); })) << gui.stderrText();
  EXPECT_EQ(clipboard(), "42");
}

}  // namespace
