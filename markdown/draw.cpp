// Drawing a laid-out document, its copy buttons, and turning clicks into actions.
#include <cairo.h>

#include <cmath>

#include "markdown/markdown.h"
#include "markdown/text.h"
#include "platform/platform.h"

namespace {

constexpr double kFlashSeconds = 1.2;

// A negative time means "read the monotonic clock", in seconds. Times passed to drawAt and hitAt
// must share one clock, because a flash's end set by one is compared in the other.
double nowOr(double now) {
  return now >= 0 ? now : static_cast<double>(ksMonotonicNs()) / 1e9;
}

bool isBubble(const TBlock& b) {
  return b.kind == kContainer && b.marker == "bubble";
}

// Top-left corner of the block's 14 × 14 copy button for a block whose top is t.
std::optional<DocPoint> buttonOrigin(const TBlock& b, double t, double docWidth) {
  // The drawing, copyPoints and hitAt all take the button's place from here, so they agree. Blocks
  // without a button, including an image with no loaded picture, give nothing.
  if (b.kind == kCodeBlock) return DocPoint{docWidth - 50, t + 10};
  if (isBubble(b)) return DocPoint{b.x + b.w - 8, t + b.h - 14};
  if (b.kind == kContainer && b.marker == "copy") return DocPoint{25, t + 2};
  if (b.kind == kImage && b.img) return DocPoint{b.x + b.w + 12, t + 4};
  return std::nullopt;
}

void drawButton(cairo_t* cr, DocPoint o, bool flashing, bool dark) {
  cairo_save(cr);
  cairo_translate(cr, o.x, o.y);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  if (flashing) {
    setColour(cr, ksColour(Role::label, dark));
    cairo_set_line_width(cr, 1.6);
    cairo_move_to(cr, 2.5, 7.5);
    cairo_line_to(cr, 5.8, 10.8);
    cairo_line_to(cr, 11.8, 3.6);
    cairo_stroke(cr);
  } else {
    setColour(cr, ksColour(Role::label, dark, 0.42));
    cairo_set_line_width(cr, 1.3);
    // The back sheet shows only where the front sheet does not cover it.
    cairo_save(cr);
    // Under the even-odd rule the area covered by both rectangles is left out of the clip. The
    // second spans x 3 to 13.5 and y 3.5 to 14, which keeps the back sheet's strokes out from
    // under the front sheet.
    cairo_rectangle(cr, 0, 0, 14, 14);
    cairo_rectangle(cr, 13.5, 3.5, -10.5, 10.5);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    roundedRect(cr, 1.5, 1.5, 8.5, 8.5, 2);
    cairo_stroke(cr);
    cairo_restore(cr);
    roundedRect(cr, 4.5, 4.5, 8.5, 8.5, 2);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void drawTable(cairo_t* cr, const TBlock& b, double top, double docWidth, bool dark) {
  double rowTop = top;
  for (size_t r = 0; r < b.cells.size() && r < b.rowH.size(); ++r) {
    double rh = b.rowH[r];
    // Only a table of level 0 has a header in its first row. The header's fill already sets it
    // apart, so row 1 gets no line above it; in other tables every row but the first gets one.
    bool header = r == 0 && b.level == 0;
    if (header) {
      fillRounded(cr, 24, rowTop, docWidth - 48, rh, 6, ksColour(Role::label, dark, 0.05));
    } else if (r > 0 && !(r == 1 && b.level == 0)) {
      setColour(cr, ksColour(Role::label, dark, 0.09));
      cairo_rectangle(cr, 24, rowTop, docWidth - 48, 1);
      cairo_fill(cr);
    }
    double left = 24;
    for (size_t k = 0; k < b.cells[r].size() && k < b.colW.size(); ++k) {
      if (r < b.cellBoxes.size() && k < b.cellBoxes[r].size())
        showBox(cr, b.cellBoxes[r][k], b.cells[r][k], dark, left + 8, rowTop + 6);
      // A column takes its text width plus 8 on either side: with a width of 100, the next column
      // starts at 24 + 116 = 140 and its text at 148.
      left += b.colW[k] + 16;
    }
    rowTop += rh;
  }
}

}  // namespace

// Includes the block's own gap: with gaps 0 and 10 and a first height of 20, block 1 starts at 14
// + 0 + 20 + 10 = 44. An index past the end gives the bottom of the last block.
double TextDoc::blockTop(size_t i) const {
  double top = 14;
  for (size_t k = 0; k < i && k < blocks.size(); ++k) top += blocks[k].gap + blocks[k].h;
  return i < blocks.size() ? top + blocks[i].gap : top;
}

// Walks the blocks as blockTop does, but shifted by the scroll offset. The other walks in this
// code add gaps and heights in the same way; a change to one must be made in all, or clicks would
// miss what is drawn.
void TextDoc::drawAt(cairo_t* cr, double off, double visible, bool dark, double now) const {
  now = nowOr(now);
  double top = 14 - off;
  for (const TBlock& b : blocks) {
    top += b.gap;
    // Tops only grow downwards, so the first block below the visible part ends the walk. Blocks
    // above it are skipped, but their height must still be added.
    if (top >= visible) break;
    if (top + b.h <= 0) {
      top += b.h;
      continue;
    }
    if (auto o = buttonOrigin(b, top, width)) drawButton(cr, *o, now < b.flash, dark);
    switch (b.kind) {
      case kCodeBlock:
        fillRounded(cr, 24, top, width - 48, b.h, 8, ksColour(Role::label, dark, 0.06));
        showBox(cr, b.strBox, b.str, dark, b.x, top + 10);
        break;
      case kListItem:
        showBox(cr, b.markBox, b.mark, dark, b.x - b.listM, top);
        showBox(cr, b.strBox, b.str, dark, b.x, top);
        break;
      case kQuote:
        fillRounded(cr, 24, top + 1, 3, b.h - 2, 1.5, ksColour(Role::label, dark, 0.25));
        showBox(cr, b.strBox, b.str, dark, b.x, top);
        break;
      case kRule:
        setColour(cr, ksColour(Role::label, dark, 0.14));
        cairo_rectangle(cr, 24, top, width - 48, 1);
        cairo_fill(cr);
        break;
      case kTable:
        drawTable(cr, b, top, width, dark);
        break;
      case kContainer:
        if (b.marker == "bubble") {
          // The fill stops 22 short of the block's height, leaving a strip below the bubble for
          // its copy button.
          fillRounded(cr, b.x - 14, top, b.w + 28, b.h - 22, 15, ksColour(Role::label, dark, 0.09));
          showBox(cr, b.strBox, b.str, dark, b.x, top + 9);
        } else if (b.marker != "copy") {
          showBox(cr, b.strBox, b.str, dark, b.x, top);
        }
        break;
      case kImage:
        // Only a faint backing is painted here. The picture comes from imagesAt, whose rectangle
        // matches this one.
        if (b.img)
          fillRounded(cr, b.x, top, b.w, b.h, 8, ksColour(Role::label, dark, 0.05));
        else
          showBox(cr, b.strBox, b.str, dark, b.x, top);
        break;
      default:
        showBox(cr, b.strBox, b.str, dark, b.x, top);
        break;
    }
    top += b.h;
  }
}

std::vector<std::pair<ImageP, DocRect>> TextDoc::imagesAt(double off, double visible) const {
  std::vector<std::pair<ImageP, DocRect>> out;
  double top = 14 - off;
  for (const TBlock& b : blocks) {
    top += b.gap;
    if (top >= visible) break;
    if (b.kind == kImage && b.img && top + b.h > 0) out.push_back({b.img, {b.x, top, b.w, b.h}});
    top += b.h;
  }
  return out;
}

std::vector<DocPoint> TextDoc::copyPoints() const {
  std::vector<DocPoint> out;
  double top = 14;
  for (const TBlock& b : blocks) {
    top += b.gap;
    // Half of the 14-unit button is added to give its centre, a point that hitAt accepts.
    if (auto o = buttonOrigin(b, top, width)) out.push_back({o->x + 7, o->y + 7});
    top += b.h;
  }
  return out;
}

// Takes document coordinates, so the caller adds the scroll offset. Within a block the copy button
// is tested before the image, and links are tried only after every block has failed to match.
std::optional<DocAction> TextDoc::hitAt(DocPoint p, double now) {
  now = nowOr(now);
  double top = 14;
  for (TBlock& b : blocks) {
    top += b.gap;
    if (auto o = buttonOrigin(b, top, width)) {
      // The target reaches 8 beyond the button on each side, making it 30 × 30. In a document 600
      // wide, a code block at top 14 has its button at (550, 24) and accepts x 542 to 572 and y 16
      // to 46.
      if (p.x >= o->x - 8 && p.x <= o->x + 22 && p.y >= o->y - 8 && p.y <= o->y + 22) {
        b.flash = now + kFlashSeconds;
        if (b.kind == kContainer && b.marker == "copy") return DocAction{"action", b.src};
        if (b.kind == kImage) return DocAction{"copyfile", b.src};
        if (b.kind == kCodeBlock) return DocAction{"copy", b.src};
        // What remains is a bubble, which copies its displayed characters and not its markdown
        // source.
        return DocAction{"copy", b.str.chars()};
      }
    }
    if (b.kind == kImage && b.img && p.x >= b.x && p.x <= b.x + b.w && p.y >= top &&
        p.y <= top + b.h)
      return DocAction{"open", b.src};
    top += b.h;
  }
  if (auto link = linkAt(p)) return DocAction{"url", *link};
  return std::nullopt;
}

std::optional<std::string> TextDoc::linkAt(DocPoint p) const {
  double top = 14;
  for (const TBlock& b : blocks) {
    top += b.gap;
    bool eligible = b.kind == kParagraph || b.kind == kHeading || b.kind == kListItem ||
                    b.kind == kQuote || (b.kind == kContainer && b.marker != "bubble");
    if (eligible && !b.str.empty() && p.y >= top && p.y < top + b.h) {
      // The point's height already picked this block, so a miss to the side ends the search.
      if (p.x < b.x || p.x > b.x + b.w) return std::nullopt;
      // The stored box serves only if it was laid out at the block's present width; otherwise the
      // line breaks could differ and the wrong link be found, so a new one is made.
      TextBox box = b.strBox.layout && b.strBox.width == b.w ? b.strBox : makeBox(b.str, b.w);
      return boxLinkAt(box, b.str, p.x - b.x, p.y - top);
    }
    top += b.h;
  }
  return std::nullopt;
}
