// Which desktop backend a process chooses, and how clipboard types cross to Wayland's MIME
// types and back.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/wayland/clipboard.h"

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

}  // namespace
