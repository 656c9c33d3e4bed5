// A text view in the launcher process as its snapshot prints it: pictures, copy points and the
// scroll extent.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/sandbox.h"

namespace {

using Lines = std::vector<std::string>;

// An encoded w × h picture of one colour ("png", "jpeg", …).
std::string picture(const char* type, int w, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x3366ccff);
  gchar* buf = nullptr;
  gsize len = 0;
  bool saved = gdk_pixbuf_save_to_buffer(pb, &buf, &len, type, nullptr, nullptr);
  g_object_unref(pb);
  std::string out = saved ? std::string(buf, len) : std::string();
  g_free(buf);
  return out;
}

// The document's lines of a dump: its plain-dump lines, copy points and scroll extent.
Lines docLines(const std::string& dump) {
  Lines out;
  size_t start = 0;
  while (start < dump.size()) {
    size_t nl = dump.find('\n', start);
    if (nl == std::string::npos) nl = dump.size();
    std::string line = dump.substr(start, nl - start);
    if (line.starts_with("| ") || line.starts_with("⧉ ") || line.starts_with("^ "))
      out.push_back(line);
    start = nl + 1;
  }
  return out;
}

}  // namespace

// The sandbox's data folders hold no content-type database: pictures are still recognised.
TEST(TextViewSnapshot, PicturesShowWithTheirButtonsAndScroll) {
  Sandbox sb;
  std::string wide = picture("png", 800, 600), tall = picture("jpeg", 300, 600);
  ASSERT_FALSE(wide.empty());
  ASSERT_FALSE(tall.empty());
  sb.write("pics/wide.png", wide);
  sb.write("pics/tall.jpg", tall);
  sb.write("doc.md",
           "![a](" + sb.path("pics/wide.png") + ")\n\n![b](" + sb.path("pics/tall.jpg") + ")\n");
  Launcher l(sb);
  // Height 28 + 280 + 11 + 280 = 599: the view opens at its end, offset 599 − 377.
  EXPECT_EQ(docLines(l.snapshot("|text=" + sb.path("doc.md") + "|nopng")),
            (Lines{"| [image] wide.png 373x280", "| [image] tall.jpg 140x280", "⧉ 416,-197",
                   "⧉ 183,94", "^ 222 of 222"}));
  // A page up (377 − 40) stops at the top; the copy points move with the offset.
  EXPECT_EQ(docLines(l.snapshot("@same|pageup|nopng")),
            (Lines{"| [image] wide.png 373x280", "| [image] tall.jpg 140x280", "⧉ 416,25",
                   "⧉ 183,316", "^ 0 of 222"}));
}
