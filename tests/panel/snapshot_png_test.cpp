// The launcher process writes the panel's image beside its text dump, unless told not to.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness/sandbox.h"

TEST(PanelPng, SnapshotWritesThePanelImageUnlessNopng) {
  Sandbox sb;
  sb.write("xdg-data/applications/editor.desktop",
           "[Desktop Entry]\nType=Application\nName=Editor\nExec=true\n");
  Launcher l(sb);
  const std::string png = l.snapPrefix() + ".png";
  ASSERT_FALSE(l.snapshot("edit").empty());
  // The image is written right after the text.
  ASSERT_TRUE(waitFor([&] { return access(png.c_str(), F_OK) == 0; }));
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  // Without a display the panel is drawn at scale 2.
  EXPECT_EQ(cairo_image_surface_get_width(s), 1500);
  EXPECT_EQ(cairo_image_surface_get_height(s), 948);
  cairo_surface_destroy(s);
  ASSERT_EQ(unlink(png.c_str()), 0);
  ASSERT_FALSE(l.snapshot("edit|nopng").empty());
  // Once the next snapshot is answered, the previous one has finished.
  ASSERT_FALSE(l.snapshot("@same|nopng").empty());
  EXPECT_NE(access(png.c_str(), F_OK), 0);
}
