// The panel under the pointer: a test client moves the seat's pointer and presses its button
// through the compositor's virtual-pointer protocol.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <cstring>
#include <string>

#include "harness/sandbox.h"
#include "harness/sway.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace {

class VirtualPointer {
 public:
  explicit VirtualPointer(const std::string& display) {
    d_ = wl_display_connect(display.c_str());
    if (!d_) return;
    wl_registry* reg = wl_display_get_registry(d_);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
          auto* self = static_cast<VirtualPointer*>(data);
          if (std::strcmp(iface, wl_seat_interface.name) == 0 && !self->seat_) {
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
          } else if (std::strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
            self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
          }
        },
        [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(reg, &listener, this);
    wl_display_roundtrip(d_);
    if (seat_ && manager_) {
      pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat_);
    }
    wl_display_roundtrip(d_);
  }
  ~VirtualPointer() {
    if (d_) wl_display_disconnect(d_);
  }
  bool ok() const { return pointer_ != nullptr; }
  // To (x, y) on the 1280 × 800 output.
  void moveTo(uint32_t x, uint32_t y) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, ++time_, x, y, 1280, 800);
    zwlr_virtual_pointer_v1_frame(pointer_);
    wl_display_roundtrip(d_);
  }
  void click() {
    constexpr uint32_t kLeft = 0x110;
    zwlr_virtual_pointer_v1_button(pointer_, ++time_, kLeft, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    zwlr_virtual_pointer_v1_button(pointer_, ++time_, kLeft, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    wl_display_roundtrip(d_);
  }

 private:
  wl_display* d_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  uint32_t time_ = 0;
};

// A click on the calculator's answer does what Return does: the answer is copied.
TEST(SwayPointer, AClickOnARowActivatesIt) {
  Sway sway;
  if (!sway.ok()) GTEST_SKIP() << sway.failure();
  for (const char* tool : {"wtype", "grim", "wl-paste"}) {
    if (!ksFindProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  ASSERT_TRUE(sway.holdKeyboard());
  // The seat has its pointer before the launcher starts, as a desktop's seat has.
  VirtualPointer pointer(sway.display());
  ASSERT_TRUE(pointer.ok());
  ASSERT_TRUE(waitFor([&] {
    return sway.tool({"swaymsg", "-t", "get_seats"}).out.find("\"capabilities\": 3") !=
           std::string::npos;
  }));
  Sandbox sb;
  sway.useFor(sb);
  const uint32_t background = sway.screenshot().at(640, 400);
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  ASSERT_EQ(sb.run({"--toggle"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return sway.screenshot().at(640, 400) != background; }));
  ASSERT_EQ(sway.tool({"wtype", "2+2"}).status, 0);
  ASSERT_TRUE(waitFor([&] { return gui.snapshot("@same|nopng").find("? 2+2 [") == 0; }));
  // The answer row: below the field (56 points), the list's inset (6) and its header (30),
  // 104 points tall; the panel's top is at 192.
  pointer.moveTo(5, 5);
  pointer.moveTo(640, 192 + 56 + 6 + 30 + 52);
  pointer.click();
  EXPECT_TRUE(waitFor([&] {
    return sway.tool({"wl-paste", "--no-newline"}).out == "4";
  })) << gui.snapshot("@same|nopng").substr(0, 80);
  EXPECT_TRUE(waitFor([&] { return sway.screenshot().at(640, 400) == background; }));
}

}  // namespace
