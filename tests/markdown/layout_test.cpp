// Document layout, gaps, copy buttons, hit-testing and thumbnails, measured with the fonts
// installed on the machine: exact values only where they do not depend on font metrics.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "markdown/markdown.h"
#include "markdown/text.h"

namespace {

// Feeds small markdown texts to the layout and checks the resulting blocks, then the queries that
// work on them: copy points, hits, links, visible pictures and drawn pixels. Fixed paddings are
// compared as numbers, while sizes that come from fonts are measured again here or only compared
// with each other. A hit is also a change of state, since it stores the time until which a button
// shows its check mark, so the order of clicking and drawing matters. Picture tests write real
// files into a temporary directory that goes away with its object.
constexpr double kW = 702;  // 750 − 48

// Owns a fresh directory for one test and deletes it with all its contents when the test's scope
// ends, also after a failed ASSERT.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so this has to be a writable array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/ks-md-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a w × h picture; JPEG files can carry an EXIF orientation.
void writePicture(const std::string& path, int w, int h, int orientation = 0) {
  // Three channels of 8 bits without alpha; the file type below follows from the name's ending,
  // with PNG for everything but .jpg and .webp.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  gdk_pixbuf_fill(pb, 0x3366ccff);
  const char* type = path.ends_with(".jpg") ? "jpeg" : path.ends_with(".webp") ? "webp" : "png";
  gchar* buf = nullptr;
  gsize len = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, type, nullptr, nullptr));
  g_object_unref(pb);
  std::string data(buf, len);
  g_free(buf);
  if (orientation) {
    // APP1 "Exif" segment with a little-endian TIFF header and one IFD entry: Orientation.
    std::string tiff("II*\0\x08\0\0\0", 8);
    // The lengths are given explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    tiff += std::string("\x01\0", 2);                    // one entry
    tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);  // tag 0x0112, SHORT, 1
    // The value field is four bytes wide; a little-endian SHORT sits in its first two, so the
    // orientation byte leads and zeros fill the rest.
    tiff += std::string(1, static_cast<char>(orientation)) + std::string(3, '\0');
    tiff += std::string(4, '\0');  // no next IFD
    std::string body = std::string("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker. Here tiff has 26 bytes and
    // body 32, so segLen is 34, stored high byte first as 00 22.
    size_t segLen = body.size() + 2;
    std::string app1 = std::string("\xFF\xE1", 2) + static_cast<char>(segLen >> 8) +
                       static_cast<char>(segLen & 0xff) + body;
    data.insert(2, app1);  // right after SOI
  }
  ASSERT_TRUE(ksWriteFileAtomic(path, data));
}

TEST(MarkdownLayout, EmptyDocument) {
  // A missing text and one of only blank lines give the same result: no blocks, the bare 28 points
  // of padding, and -1 as the anchor because there is no bubble.
  for (const auto& md : {std::optional<std::string>(), std::optional<std::string>("\n  \n")}) {
    TextDoc d = docWithMarkdown(md, 750);
    EXPECT_EQ(d.height, 28);
    EXPECT_EQ(d.anchor, -1);
    EXPECT_TRUE(d.blocks.empty());
    EXPECT_EQ(plain(d), "");
  }
}

TEST(MarkdownLayout, GapsHeightAndAnchor) {
  TextDoc d = docWithMarkdown(
      "::: center\nhello\n:::\n- a\n- b\n\npara\n# Head\n::: bubble\nq1\n:::\nanswer\n::: copy\n"
      "x\n:::\n::: bubble\nq2\n:::\n::: copy\ny\n:::",
      750);
  // One gap above each block, in order: centered text, two list items, paragraph, heading, bubble,
  // answer, copy block, bubble, copy block. The second item gets 5 where the first gets 11, and a
  // bubble after other content gets 26.
  const double want[] = {104, 11, 5, 11, 18, 26, 10, 9, 26, 9};
  ASSERT_EQ(d.blocks.size(), std::size(want));
  // y starts with the whole vertical padding of 28, of which 14 lie above the first block; hence
  // the 14 + y - 28 below. Block heights depend on the fonts, so they are read from the document
  // and summed.
  double y = 28;
  for (size_t i = 0; i < d.blocks.size(); ++i) {
    EXPECT_EQ(d.blocks[i].gap, want[i]) << "block " << i;
    EXPECT_EQ(d.blockTop(i), 14 + y - 28 + d.blocks[i].gap);
    y += d.blocks[i].gap + d.blocks[i].h;
  }
  EXPECT_EQ(d.height, y);
  // The anchor is the scroll position of the last bubble.
  EXPECT_EQ(d.anchor, d.blockTop(8) - 14);

  // As the first block a bubble has no gap, so its top is 14 and the anchor 14 - 14 = 0.
  EXPECT_EQ(docWithMarkdown("::: bubble\nfirst\n:::", 750).blocks[0].gap, 0);
  EXPECT_EQ(docWithMarkdown("::: bubble\nfirst\n:::", 750).anchor, 0);
  EXPECT_EQ(docWithMarkdown("::: copy\nfirst\n:::", 750).blocks[0].gap, 0);
  EXPECT_EQ(docWithMarkdown("::: copy\nc\n:::", 750).blocks[0].h, 18);
}

TEST(MarkdownLayout, HeightsGrowWithContent) {
  double one = docWithMarkdown("word", 750).height;
  std::string many;
  for (int i = 0; i < 30; ++i) many += "several words ";
  double para = docWithMarkdown(many, 750).height;
  std::string words;
  for (int i = 0; i < 80; ++i) words += "lorem ipsum ";
  // The same words need more lines at 400 than at 750, so the narrower document is the taller one.
  double narrow = docWithMarkdown(words, 400).height, wide = docWithMarkdown(words, 750).height;
  EXPECT_GT(one, 28);
  EXPECT_GT(para, one);
  EXPECT_GT(narrow, wide);
  EXPECT_GT(docWithMarkdown("word\n\nword", 750).height, one);
  // Heading sizes shrink by level; levels 4 to 6 share the paragraph size.
  double h1 = docWithMarkdown("# Word", 750).blocks[0].h;
  double h3 = docWithMarkdown("### Word", 750).blocks[0].h;
  EXPECT_GT(h1, h3);
}

TEST(MarkdownLayout, BlockGeometry) {
  TextDoc d = docWithMarkdown(
      "```\nx\n```\n> quote\n---\n::: center\nc\n:::\n::: dim\nd\n:::\n1. x\n12. x\n  - x", 750);
  ASSERT_EQ(d.blocks.size(), 8u);
  const TBlock& code = d.blocks[0];
  // Blocks start from a left margin of 24: code is inset by 12, a quote by 14 and centered text by
  // 70 on both sides, which gives 36, 38 and 94.
  EXPECT_EQ(code.x, 36);
  EXPECT_EQ(code.w, kW - 50);
  EXPECT_GE(code.h, 36);
  EXPECT_EQ(docWithMarkdown("```\n```", 750).blocks[0].h, 36);  // max(16, 0) + 20
  EXPECT_EQ(d.blocks[1].x, 38);
  EXPECT_EQ(d.blocks[1].w, kW - 14);
  EXPECT_EQ(d.blocks[2].h, 1);
  EXPECT_EQ(d.blocks[3].x, 94);
  EXPECT_EQ(d.blocks[3].w, kW - 140);
  EXPECT_EQ(d.blocks[4].x, 24);
  // "1." keeps the 20-point marker column; "12." takes its measured width + 6.
  EXPECT_EQ(d.blocks[5].x, 48);
  EXPECT_EQ(d.blocks[5].w, kW - 4 - 20);
  // The tiny subtraction keeps a width such as 15.0000000001 from being rounded up to 16.
  double m = std::ceil(naturalWidth(d.blocks[6].mark) - 1e-6) + 6;
  EXPECT_GT(m, 20);
  EXPECT_EQ(d.blocks[6].x, 4 + 24 + m);
  EXPECT_EQ(d.blocks[6].w, kW - 4 - m);
  EXPECT_EQ(d.blocks[7].level, 1);
  // One nesting level moves the text 20 to the right, from 48 to 68.
  EXPECT_EQ(d.blocks[7].x, 24 + 24 + 20);
}

TEST(MarkdownLayout, BubbleIsRightAligned) {
  TextDoc shortDoc = docWithMarkdown("::: bubble\nhi\n:::", 750);
  const TBlock& s = shortDoc.blocks[0];
  // A short bubble is as wide as its text, rounded up, plus one point. Its text ends at 712, which
  // is 14 short of the content's right edge at 24 + 702 = 726.
  EXPECT_EQ(s.w, std::ceil(naturalWidth(s.str) - 1e-6) + 1);
  EXPECT_EQ(s.x + s.w, kW + 10);
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += "question ";
  TextDoc longDoc = docWithMarkdown("::: bubble\n" + longText + "\n:::", 750);
  const TBlock& l = longDoc.blocks[0];
  // The cap is 76 % of the content width less 14 of padding on both sides: 533.52 is floored to
  // 533, minus 28.
  EXPECT_EQ(l.w, std::floor(0.76 * kW) - 28);  // 505
  EXPECT_EQ(l.x + l.w, kW + 10);
  EXPECT_GT(l.h, s.h);
  EXPECT_EQ(s.h, measureText(s.str, s.w) + 40);
}

TEST(MarkdownLayout, TableColumnsAndRows) {
  // Each column has a 16-point gutter: 702 - 48 leaves 654. The 30 stays as it is and the two wide
  // columns share the other 624, 312 each. The next case needs only 162 in all and is left alone.
  EXPECT_EQ(tableColumns({30, 500, 500}, kW), (std::vector<double>{30, 312, 312}));
  EXPECT_EQ(tableColumns({30, 100}, kW), (std::vector<double>{30, 100}));
  EXPECT_EQ(tableColumns({}, kW), std::vector<double>{});

  TextDoc d = docWithMarkdown("| a | bb |\n|---|---|\n| 1 |  |\n| only |", 750);
  const TBlock& t = d.blocks[0];
  // For a table, level tells whether the header is absent: 0 with a header row, 1 when its cells
  // are all blank and the row is dropped.
  EXPECT_EQ(t.level, 0);
  ASSERT_EQ(t.colW.size(), 2u);
  ASSERT_EQ(t.rowH.size(), 3u);
  for (double w : t.colW) EXPECT_GE(w, 20);
  double sum = 0;
  for (double h : t.rowH) {
    EXPECT_GE(h, 28);
    sum += h;
  }
  EXPECT_EQ(t.h, sum);
  // A row may have fewer cells than the header: "only" stands alone, while the empty second cell
  // of the row above still gets its separator.
  EXPECT_EQ(plain(d), "[table] a | bb⏎1 | ⏎only\n");

  TextDoc headless = docWithMarkdown("| | |\n|---|---|\n| x | y |", 750);
  EXPECT_EQ(headless.blocks[0].level, 1);
  EXPECT_EQ(headless.blocks[0].rowH.size(), 1u);
  EXPECT_EQ(plain(headless), "[table] x | y\n");
  EXPECT_EQ(headless.blocks[0].cells[0][0].runs[0].weight, kRegular);
  EXPECT_EQ(t.cells[0][0].runs[0].weight, kSemibold);
  EXPECT_EQ(t.cells[1][0].runs[0].weight, kRegular);

  // A wide table is scaled into the space: the columns and their gutters fit W.
  std::string wide(400, 'w');
  TextDoc big = docWithMarkdown("| s | " + wide + " | " + wide + " |\n|-|-|-|", 750);
  double total = 0;
  for (double w : big.blocks[0].colW) total += w + 16;
  EXPECT_LE(total, kW);
  // Columns with equal natural widths stay equal after scaling.
  EXPECT_EQ(big.blocks[0].colW[1], big.blocks[0].colW[2]);
  EXPECT_GT(big.blocks[0].rowH[0], 28);  // the long cells wrap
}

TEST(MarkdownLayout, CopyButtonsAndHits) {
  TextDoc d = docWithMarkdown(
      "```\nraw *code*\n```\n::: bubble\nwhat **is** it\n:::\n::: copy\nsource text\n:::", 750);
  std::vector<DocPoint> pts = d.copyPoints();
  ASSERT_EQ(pts.size(), 3u);
  double t0 = d.blockTop(0), t1 = d.blockTop(1), t2 = d.blockTop(2);
  // Copy points are button centers. The button is 14 wide and starts at 700, so its center is at
  // 707.
  EXPECT_EQ(pts[0], (DocPoint{750 - 50 + 7, t0 + 17}));
  const TBlock& bubble = d.blocks[1];
  EXPECT_EQ(pts[1], (DocPoint{bubble.x + bubble.w - 1, t1 + bubble.h - 7}));
  EXPECT_EQ(pts[2], (DocPoint{32, t2 + 9}));

  // Within 8 points of the button counts; 9 points away does not.
  auto hit = d.hitAt({pts[0].x + 15, pts[0].y - 15}, 100);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (DocAction{"copy", "raw *code*"}));
  // The hit at time 100 set the end of the check mark to 1.2 later. The miss that follows returns
  // no action.
  EXPECT_DOUBLE_EQ(d.blocks[0].flash, 101.2);
  EXPECT_FALSE(d.hitAt({pts[0].x + 16, pts[0].y}, 100));
  // Code is copied as written, a bubble as its text without the markup, and a copy block reports
  // "action" instead of "copy".
  EXPECT_EQ(d.hitAt(pts[1], 100), (DocAction{"copy", "what is it"}));
  EXPECT_EQ(d.hitAt(pts[2], 100), (DocAction{"action", "source text"}));
  EXPECT_EQ(plain(d), "[code] raw *code*\n[bubble] what is it\n[copy] source text\n");
}

// Renders the document's visible part into a surface and returns the pixels of a rectangle.
std::vector<uint32_t> render(const TextDoc& d, double now, DocRect r, bool dark = false) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 750, 400);
  cairo_t* cr = cairo_create(s);
  d.drawAt(cr, 0, 400, dark, now);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::vector<uint32_t> out;
  auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  int stride = cairo_image_surface_get_stride(s) / 4;
  // The rectangle must lie inside the 750 × 400 surface, as the index is not checked. Fractional
  // edges start at the truncated pixel.
  for (int y = static_cast<int>(r.y); y < r.y + r.h; ++y)
    for (int x = static_cast<int>(r.x); x < r.x + r.w; ++x) out.push_back(data[y * stride + x]);
  cairo_surface_destroy(s);
  return out;
}

TEST(MarkdownLayout, CheckMarkFlashesForAMoment) {
  TextDoc d = docWithMarkdown("```\ncode\n```", 750);
  DocPoint p = d.copyPoints()[0];
  DocRect button{p.x - 7, p.y - 7, 14, 14};
  auto idle = render(d, 50, button);
  // The click at 50 lets the check mark show until 51.2, so the picture at 50.5 differs and the
  // one at 51.3 equals the idle one taken before the click.
  ASSERT_TRUE(d.hitAt(p, 50));
  auto flashing = render(d, 50.5, button);
  auto after = render(d, 51.3, button);
  EXPECT_NE(idle, flashing);
  EXPECT_EQ(idle, after);
  // Text is drawn: the code block's area is not blank in either appearance.
  DocRect text{36, d.blockTop(0) + 10, 60, 14};
  auto light = render(d, 0, text), dark = render(d, 0, text, true);
  // A blank area would equal a vector filled with its own first pixel.
  EXPECT_NE(light, std::vector<uint32_t>(light.size(), light[0]));
  EXPECT_NE(light, dark);
}

TEST(MarkdownLayout, LinksUnderThePoint) {
  TextDoc d = docWithMarkdown(
      "[docs](https://docs.example) then text\n\nplain\n\n```\nhttps://in.code.example\n```", 750);
  double top = d.blockTop(0);
  // The block starts at 24, so x = 26 falls on the first letter of the link.
  EXPECT_EQ(d.linkAt({26, top + 5}), "https://docs.example");
  EXPECT_EQ(d.hitAt({26, top + 5}), (DocAction{"url", "https://docs.example"}));
  EXPECT_FALSE(d.linkAt({700, top + 5}));  // beyond the line's text
  EXPECT_FALSE(d.linkAt({10, top + 5}));   // left of the block
  EXPECT_FALSE(d.linkAt({26, d.blockTop(1) + 5}));
  EXPECT_FALSE(d.linkAt({50, d.blockTop(2) + 15}));  // code is passed over
  double end = 24 + naturalWidth(d.blocks[0].str);
  EXPECT_FALSE(d.linkAt({end - 5, top + 5}));
  // Right of a line that ends in a link, the line's last character is under the point.
  TextDoc tail = docWithMarkdown("see [docs](https://docs.example)\nnext line", 750);
  double tailTop = tail.blockTop(0);
  EXPECT_EQ(tail.linkAt({700, tailTop + 5}), "https://docs.example");
  // Five points above the block's bottom is the second line, whose last character is not part of
  // the link.
  EXPECT_FALSE(tail.linkAt({700, tail.blocks[0].h + tailTop - 5}));  // "next line"
  EXPECT_FALSE(tail.linkAt({727, tailTop + 5}));                     // beyond x + w
}

TEST(MarkdownLayout, Pictures) {
  TempDir dir;
  writePicture(dir.file("wide.png"), 800, 600);  // shown as a 4000 × 3000 one would be
  writePicture(dir.file("turned.jpg"), 800, 600, 6);
  TextDoc d = docWithMarkdown("![a](" + dir.file("wide.png") + ")\n![b](" + dir.file("turned.jpg") +
                                  ")\n![c](" + dir.file("gone.png") + ")",
                              750);
  ASSERT_EQ(d.blocks.size(), 3u);
  const TBlock& wide = d.blocks[0];
  ASSERT_TRUE(wide.img);
  // Pictures are fitted to a height of 280: 800 × 280 / 600 = 373.3, shown as 373. The turned one
  // counts as 600 × 800 and becomes 210 wide.
  EXPECT_EQ(wide.w, 373);
  EXPECT_EQ(wide.h, 280);
  // The decoded picture holds at most two pixels per point: 2 × 373 = 746 here, and 2 × 280 = 560
  // for the turned one.
  EXPECT_LE(std::max(wide.img->width, wide.img->height), 746);
  EXPECT_GT(wide.img->width, wide.img->height);
  const TBlock& turned = d.blocks[1];
  ASSERT_TRUE(turned.img);
  EXPECT_EQ(turned.w, 210);
  EXPECT_EQ(turned.h, 280);
  EXPECT_LE(std::max(turned.img->width, turned.img->height), 560);
  EXPECT_GT(turned.img->height, turned.img->width);  // shown upright
  const TBlock& gone = d.blocks[2];
  EXPECT_FALSE(gone.img);
  EXPECT_EQ(gone.str.chars(), "The picture is no longer there: gone.png");
  EXPECT_EQ(plain(d),
            "[image] wide.png 373x280\n[image] turned.jpg 210x280\n"
            "[image] gone.png (missing)\n");
  // Buttons for the two pictures only; a click on a picture opens it.
  std::vector<DocPoint> pts = d.copyPoints();
  ASSERT_EQ(pts.size(), 2u);
  // The button stands 12 to the right of the picture; 7 more lead to its center.
  EXPECT_EQ(pts[0], (DocPoint{24 + 373 + 12 + 7, d.blockTop(0) + 11}));
  EXPECT_EQ(d.hitAt(pts[1], 0), (DocAction{"copyfile", dir.file("turned.jpg")}));
  EXPECT_EQ(d.hitAt({100, d.blockTop(0) + 100}, 0), (DocAction{"open", dir.file("wide.png")}));
  EXPECT_FALSE(d.hitAt({600, d.blockTop(2) + 5}, 0));

  auto shown = d.imagesAt(0, 400);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].second, (DocRect{24, d.blockTop(0), 373, 280}));
  // Scrolled one point past the second picture's top, the first is out of view and the second
  // starts at -1, since positions are relative to the scroll offset.
  auto scrolled = d.imagesAt(d.blockTop(1) + 1, 100);
  ASSERT_EQ(scrolled.size(), 1u);
  EXPECT_EQ(scrolled[0].first, turned.img);
  EXPECT_EQ(scrolled[0].second.y, -1);
}

TEST(MarkdownLayout, ThumbnailsFollowTheFileVersion) {
  TempDir dir;
  std::string path = dir.file("p.png");
  writePicture(path, 100, 50);
  auto first = ksThumbnail(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->w, 100);
  EXPECT_EQ(ksThumbnail(path)->img, first->img);  // cached
  writePicture(path, 60, 90);
  // A fixed old time makes the file's modification time differ from the first version's even when
  // both writes fall into the same clock tick.
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
  auto second = ksThumbnail(path);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->w, 60);
  EXPECT_EQ(second->h, 90);
  EXPECT_FALSE(ksThumbnail(dir.file("none.png")));
  // Writing WebP needs a gdk-pixbuf module that can save it; where none is installed, the ASSERT
  // in writePicture fails.
  writePicture(dir.file("p.webp"), 30, 20);
  ASSERT_TRUE(ksThumbnail(dir.file("p.webp")));
  EXPECT_EQ(ksThumbnail(dir.file("p.webp"))->w, 30);
  ASSERT_TRUE(ksWriteFileAtomic(dir.file("bad.png"), "not a picture"));
  EXPECT_FALSE(ksThumbnail(dir.file("bad.png")));
}

TEST(MarkdownLayout, ReuseKeepsUnchangedBlocks) {
  std::string md = "# Chat\n::: bubble\nquestion\n:::\nanswer one\n```\ncode\n```";
  TextDoc a = docWithMarkdown(md, 750);
  // The bubble has the first copy point, so index 1 is the code block, which is blocks[3].
  a.hitAt(a.copyPoints()[1], 10);  // the code block's button
  TextDoc b = docWithMarkdown(md + "\nnew paragraph", 750, &a);
  ASSERT_EQ(b.blocks.size(), a.blocks.size() + 1);
  // Equal layout pointers prove sharing, which equal sizes or text would not.
  for (size_t i = 0; i < a.blocks.size(); ++i)
    EXPECT_EQ(b.blocks[i].strBox.layout, a.blocks[i].strBox.layout) << "block " << i;
  EXPECT_EQ(b.blocks[3].flash, a.blocks[3].flash);
  EXPECT_GT(b.height, a.height);
  // The documents share text layouts: drawing one dark leaves the other's light colours.
  DocRect head{24, a.blockTop(0), 80, 20};
  // The order matters: the dark drawing of b has to come between the two light ones of a to show
  // whether colors stick to the shared layouts.
  auto light = render(a, 0, head);
  EXPECT_NE(render(b, 0, head, true), light);
  EXPECT_EQ(render(a, 0, head), light);

  TextDoc changed = docWithMarkdown("# Chat\n::: bubble\nother\n:::", 750, &a);
  // Reuse goes block by block: the heading before the edited bubble keeps its layout, and the
  // bubble gets a new one.
  EXPECT_EQ(changed.blocks[0].strBox.layout, a.blocks[0].strBox.layout);
  EXPECT_NE(changed.blocks[1].strBox.layout, a.blocks[1].strBox.layout);
  EXPECT_EQ(plain(changed), "[h1] Chat\n[bubble] other\n");

  TextDoc other = docWithMarkdown(md, 600, &a);
  // A layout depends on the width, so even the heading with the same text is laid out anew at 600.
  EXPECT_NE(other.blocks[0].strBox.layout, a.blocks[0].strBox.layout);
  EXPECT_EQ(other.blocks[2].w, 600 - 48);
}

}  // namespace
