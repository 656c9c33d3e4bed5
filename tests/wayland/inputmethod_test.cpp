// Input methods on the panel: a test input method on the compositor's seat sends pre-edit,
// committed text and deletions to the query field, and learns the field's text back.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <cstring>
#include <string>

#include "harness/sandbox.h"
#include "harness/sway.h"
#include "input-method-unstable-v2-client.h"
#include "platform/wayland/textinput.h"

namespace {

class InputMethod {
 public:
  explicit InputMethod(const std::string& display) {
    d_ = wl_display_connect(display.c_str());
    if (!d_) return;
    wl_registry* reg = wl_display_get_registry(d_);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
          auto* self = static_cast<InputMethod*>(data);
          if (std::strcmp(iface, wl_seat_interface.name) == 0 && !self->seat_) {
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
          } else if (std::strcmp(iface, zwp_input_method_manager_v2_interface.name) == 0) {
            self->manager_ = static_cast<zwp_input_method_manager_v2*>(
                wl_registry_bind(r, name, &zwp_input_method_manager_v2_interface, 1));
          }
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(reg, &listener, this);
    wl_display_roundtrip(d_);
    if (seat_ && manager_) {
      im_ = zwp_input_method_manager_v2_get_input_method(manager_, seat_);
      zwp_input_method_v2_add_listener(im_, &kListener, this);
    }
    wl_display_roundtrip(d_);
  }
  ~InputMethod() {
    if (d_) wl_display_disconnect(d_);
  }
  bool ok() const { return im_ != nullptr && !unavailable; }
  // Handles what the compositor sent (called from polling predicates).
  void pump() { wl_display_roundtrip(d_); }

  void preedit(const char* text, int cursor) {
    zwp_input_method_v2_set_preedit_string(im_, text, cursor, cursor);
    zwp_input_method_v2_commit(im_, dones);
    pump();
  }
  void commit(const char* text, uint32_t deleteBefore = 0) {
    if (deleteBefore) zwp_input_method_v2_delete_surrounding_text(im_, deleteBefore, 0);
    zwp_input_method_v2_commit_string(im_, text);
    zwp_input_method_v2_commit(im_, dones);
    pump();
  }

  // The state as of the last done.
  bool active = false, unavailable = false;
  std::string text;
  uint32_t cursor = 0, purpose = 0;
  uint32_t dones = 0;

 private:
  static InputMethod* self(void* d) { return static_cast<InputMethod*>(d); }
  struct State {
    bool active = false;
    std::string text;
    uint32_t cursor = 0, purpose = 0;
  };
  State next_;
  static const zwp_input_method_v2_listener kListener;
  wl_display* d_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_input_method_manager_v2* manager_ = nullptr;
  zwp_input_method_v2* im_ = nullptr;
};

const zwp_input_method_v2_listener InputMethod::kListener = {
    [](void* d, zwp_input_method_v2*) { InputMethod::self(d)->next_ = State{true}; },
    [](void* d, zwp_input_method_v2*) { InputMethod::self(d)->next_ = State{false}; },
    [](void* d, zwp_input_method_v2*, const char* t, uint32_t c, uint32_t) {
      InputMethod::self(d)->next_.text = t ? t : "";
      InputMethod::self(d)->next_.cursor = c;
    },
    [](void*, zwp_input_method_v2*, uint32_t) {},
    [](void* d, zwp_input_method_v2*, uint32_t, uint32_t purpose) {
      InputMethod::self(d)->next_.purpose = purpose;
    },
    [](void* d, zwp_input_method_v2*) {
      auto* s = InputMethod::self(d);
      ++s->dones;
      s->active = s->next_.active;
      s->text = s->next_.text;
      s->cursor = s->next_.cursor;
      s->purpose = s->next_.purpose;
    },
    [](void* d, zwp_input_method_v2*) { InputMethod::self(d)->unavailable = true; },
};

std::string field(const std::string& snap) {
  return snap.substr(0, snap.find('\n'));
}

// Pre-edit shows in the field without running a query; committed text is typed as keys are
// (the calculator answers, Return copies); deletions around the caret are honoured; the input
// method learns the field's text and caret, and is let go when the panel hides.
TEST(SwayInputMethod, PreeditShowsCommitTypesDeletionsApply) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.failure();
  for (const char* tool : {"wtype", "grim", "wl-paste"}) {
    if (!ksFindProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ASSERT_TRUE(sway.holdKeyboard());
  InputMethod im(sway.display());
  ASSERT_TRUE(im.ok()) << "the compositor offers no input-method protocol";
  Sandbox sb;
  sway.useFor(sb);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] {
    im.pump();
    return im.active;
  })) << gui.stderrText();
  EXPECT_EQ(im.text, "");
  EXPECT_EQ(im.purpose, 0u);  // normal text

  // The pre-edit alone is shown but is no query yet: nothing answers it.
  im.preedit("2+2", 3);
  std::string snap;
  ASSERT_TRUE(waitFor([&] {
    snap = gui.snapshot("@same|nopng");
    return field(snap).rfind("? 2+2 [", 0) == 0;
  })) << snap;
  const std::string withPreedit = snap;
  im.pump();
  EXPECT_EQ(im.text, "");  // the input method's own pre-edit is no part of the field's text

  // Committed, it is typed: the calculator answers it and the input method is told.
  im.commit("2+2");
  ASSERT_TRUE(waitFor([&] {
    snap = gui.snapshot("@same|nopng");
    return snap != withPreedit && field(snap).rfind("? 2+2 [", 0) == 0;
  })) << snap;
  EXPECT_NE(snap.find("\n> 2+2 → 4 |"), std::string::npos) << snap;
  EXPECT_EQ(withPreedit.find("# Calculator"), std::string::npos) << withPreedit;
  EXPECT_TRUE(waitFor([&] {
    im.pump();
    return im.text == "2+2" && im.cursor == 3;
  })) << im.text
      << " " << im.cursor;

  // One character before the caret deleted and another committed in its place.
  im.commit("3", 1);
  ASSERT_TRUE(waitFor([&] {
    snap = gui.snapshot("@same|nopng");
    return snap.find("\n> 2+3 → 5 |") != std::string::npos;
  })) << snap;
  EXPECT_TRUE(waitFor([&] {
    im.pump();
    return im.text == "2+3";
  })) << im.text;

  ASSERT_EQ(sway.tool({"wtype", "-k", "Return"}).status, 0);
  EXPECT_TRUE(waitFor([&] { return sway.tool({"wl-paste", "--no-newline"}).out == "5"; }));
  // Hidden, the panel no longer takes text from the input method.
  EXPECT_TRUE(waitFor([&] {
    im.pump();
    return !im.active;
  }));
}

TEST(TextInput, DeletionRangesAreInFieldUnitsAndWholeCharacters) {
  struct Case {
    const char* text;
    int cursor;
    uint32_t before, after;
    int64_t at, length;
  } cases[] = {
      {"2+2", 3, 1, 0, 2, 1},  {"2+2", 1, 1, 1, 0, 2},
      {"2+2", 3, 10, 0, 0, 3},  // more than there is: up to the start
      {"2+2", 0, 0, 10, 0, 3},  // and up to the end
      {"añb", 3, 2, 0, 1, 1},   // ñ is two bytes and one unit
      {"añb", 2, 1, 0, 0, 1},   // a caret inside ñ counts from its start
      {"a😀b", 5, 4, 0, 1, 2},   // an emoji is four bytes and two units
      {"a😀b", 5, 1, 0, 1, 2},   // half a character is the whole of it
      {"a😀b", 1, 0, 1, 1, 2},  {"日本", 6, 3, 0, 1, 1},
      {"", 0, 5, 5, 0, 0},
  };
  for (const auto& c : cases) {
    auto [at, length] = ksImDeleteRange({c.text, c.cursor, c.cursor}, c.before, c.after);
    EXPECT_EQ(at, c.at) << c.text << " " << c.cursor << " " << c.before << " " << c.after;
    EXPECT_EQ(length, c.length) << c.text << " " << c.cursor << " " << c.before << " " << c.after;
  }
  EXPECT_EQ(ksUtf16Offset("a😀b", 5), 3);
  EXPECT_EQ(ksUtf16Offset("a😀b", 3), 1);  // inside the emoji: its start
  EXPECT_EQ(ksUtf16Offset("ab", 99), 2);
  EXPECT_EQ(ksUtf16Offset("ab", -1), 0);
}

}  // namespace
