// Block layout: styled texts, sizes and positions of every block kind, tables, gaps, the
// document height and anchor, and reuse of blocks laid out before.
#include <glib.h>

#include <algorithm>
#include <cmath>

#include "core/config.h"
#include "markdown/markdown.h"
#include "markdown/text.h"

namespace {

StyledText inlineText(const std::string& src, Colour colour, uint8_t flags, double size,
                      int weight) {
  StyledText t;
  parseInline(t, src, colour, flags, "", size, weight);
  return t;
}

// Takes the source literally, without inline markup. An empty source gives no runs, so it measures
// as height 0.
StyledText plainText(const std::string& src, Colour colour, double size, bool mono = false) {
  StyledText t;
  if (src.empty()) return t;
  TRun r;
  r.text = src;
  r.colour = colour;
  r.size = size;
  r.mono = mono;
  t.runs.push_back(std::move(r));
  return t;
}

const Colour kLabel{Role::label};
const Colour kSecondary{Role::secondary};

std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lays out str at the block's width and sets h to its measured height.
double measureStr(TBlock& b) {
  // Needs `b.str`, its paragraph style and `b.w` to be final, since the box kept here is also the
  // one that is drawn.
  b.strBox = makeBox(b.str, b.w);
  return boxHeight(b.strBox);
}

// Works in two passes: natural cell widths settle the columns first, then each cell is wrapped at
// its column's width to find the row heights.
void layoutTable(TBlock& b, double W) {
  std::vector<std::vector<std::string>> rows = tableCells(b.src);
  // The header row is semibold; a header of empty cells is dropped (the table has none).
  b.level = 0;
  if (!rows.empty() &&
      std::all_of(rows[0].begin(), rows[0].end(), [](const std::string& c) { return c.empty(); })) {
    rows.erase(rows.begin());
    b.level = 1;
  }
  bool header = b.level == 0;
  size_t columns = 0;
  for (const auto& r : rows) columns = std::max(columns, r.size());
  b.cells.clear();
  b.cellBoxes.clear();
  // Columns start at 20, so one with empty or very short cells keeps a usable width.
  b.colW.assign(columns, 20);
  b.rowH.clear();
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<StyledText> cells;
    for (size_t k = 0; k < rows[r].size(); ++k) {
      cells.push_back(
          inlineText(rows[r][k], kLabel, 0, 13, header && r == 0 ? kSemibold : kRegular));
      // The small subtraction stops rounding noise from adding a pixel, and the extra 1 keeps a
      // cell from wrapping at its own width. A width of 57.2 becomes 59, and 57.0000001 becomes
      // 58.
      double natural = std::ceil(naturalWidth(cells.back()) - 1e-6) + 1;
      b.colW[k] = std::max(b.colW[k], natural);
    }
    b.cells.push_back(std::move(cells));
  }
  if (columns == 0) {
    b.h = 0;
    return;
  }
  b.colW = tableColumns(b.colW, W);
  b.h = 0;
  for (const auto& cells : b.cells) {
    double tallest = 16;
    std::vector<TextBox> boxes;
    for (size_t k = 0; k < cells.size(); ++k) {
      boxes.push_back(makeBox(cells[k], b.colW[k]));
      tallest = std::max(tallest, boxHeight(boxes.back()));
    }
    // Every row gets 12 of padding around at least 16 of content, so the lowest row is 28 high,
    // the same as a row without cells.
    double h = cells.empty() ? 28 : tallest + 12;
    b.rowH.push_back(h);
    b.h += h;
    b.cellBoxes.push_back(std::move(boxes));
  }
}

// Counts characters rather than bytes: the bullet "•" takes three bytes but counts as one.
size_t charCount(const std::string& s) {
  return g_utf8_strlen(s.data(), s.size());
}

}  // namespace

double measureText(const StyledText& t, double width) {
  return boxHeight(makeBox(t, width));
}

double naturalWidth(const StyledText& t) {
  return boxWidth(makeBox(t, -1));
}

std::vector<std::vector<std::string>> tableCells(const std::string& src) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> lines = mdLines(src);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 1) continue;  // the separator row
    std::string line = trim(lines[i]);
    std::vector<std::string> cells;
    std::string cell;
    size_t p = !line.empty() && line[0] == '|' ? 1 : 0;  // a leading bar opens no cell
    for (; p < line.size(); ++p) {
      if (line[p] == '\\' && p + 1 < line.size() && line[p + 1] == '|') {
        cell += '|';
        ++p;
      } else if (line[p] == '|') {
        cells.push_back(trim(cell));
        cell.clear();
      } else {
        cell += line[p];
      }
    }
    // The text after the last bar becomes a cell only when it isn't blank, so a closing bar adds
    // none. "| a | |" still gives two cells, the second one empty.
    if (!trim(cell).empty()) cells.push_back(trim(cell));
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Columns at or below the fair share keep their width, and the wider ones split what is left in
// proportion. For W = 332 and widths 50 and 400, space is 300 and fair is 150, so the result is 50
// and 250.
std::vector<double> tableColumns(std::vector<double> widths, double W) {
  if (widths.empty()) return widths;
  double n = static_cast<double>(widths.size());
  double space = W - 16 * n;
  double fair = space / n;
  double sum = 0;
  for (double w : widths) sum += w;
  if (sum <= space) return widths;
  double narrow = 0, wide = 0;
  for (double w : widths) (w > fair ? wide : narrow) += w;
  // Reached only when the sum exceeds `space`, so at least one column is above the fair share and
  // `wide` isn't zero.
  for (double& w : widths)
    if (w > fair) w = std::floor(w * (space - narrow) / wide);
  return widths;
}

// Sets position, size and texts from the source fields alone. The gap depends on the neighbours
// and is left to `layoutGaps`.
void layoutBlock(TBlock& b, double docWidth) {
  double W = docWidth - 48;
  b.x = 24;
  b.w = W;
  // Results of an earlier layout are cleared first, because not every kind fills all of these
  // fields.
  b.str = StyledText();
  b.mark = StyledText();
  b.strBox = TextBox();
  b.markBox = TextBox();
  b.img.reset();
  switch (b.kind) {
    case kParagraph:
      b.str = inlineText(b.src, kLabel, 0, 14, kRegular);
      b.h = measureStr(b);
      break;
    case kHeading: {
      static const double sizes[] = {21, 18, 16, 14, 14, 14};
      // The clamp keeps the index within the six sizes whatever level the block carries.
      int level = std::clamp(b.level, 1, 6);
      b.str = inlineText(b.src, kLabel, kBold, sizes[level - 1], kBoldWeight);
      b.h = measureStr(b);
      break;
    }
    case kCodeBlock:
      b.str = plainText(b.src, kLabel, 12.5, true);
      b.str.lineSpacing = 2;
      b.str.wrapChars = true;
      b.x = 36;
      b.w = W - 50;
      // The text counts as at least 16 high, so an empty code block still shows as a box of 36.
      b.h = std::max(16.0, measureStr(b)) + 20;
      break;
    case kListItem: {
      b.mark = plainText(b.marker, kSecondary, 14);
      b.str = inlineText(b.src, kLabel, 0, 14, kRegular);
      double indent = b.level * 20 + 4;
      double m = 20;
      // Markers of one or two characters share a 20 wide column, which lines up their texts. A
      // longer one such as "10." gets its measured width plus 6.
      if (charCount(b.marker) > 2) m = std::ceil(naturalWidth(b.mark) - 1e-6) + 6;
      b.listM = m;
      b.x = indent + 24 + m;
      // Takes off what `x` gained, so the right edge stays at W + 24 as for a paragraph. At level
      // 2 with m = 20, indent is 44, x is 88 and the width is W - 64.
      b.w = W - indent - m;
      b.markBox = makeBox(b.mark, 100);
      b.h = std::max(boxHeight(b.markBox), measureStr(b));
      break;
    }
    case kQuote:
      b.str = inlineText(b.src, kSecondary, 0, 14, kRegular);
      b.x = 38;
      b.w = W - 14;
      b.h = measureStr(b);
      break;
    case kRule:
      b.h = 1;
      break;
    case kTable:
      layoutTable(b, W);
      break;
    case kContainer:
      if (b.marker == "bubble") {
        b.str = inlineText(b.src, kLabel, 0, 14, kRegular);
        double natural = std::ceil(naturalWidth(b.str) - 1e-6) + 1;
        // The bubble is as wide as its text up to a cap, and its text always ends at W + 10. For W
        // = 500 the cap is 380 - 28 = 352, and a text 200 wide starts at 310.
        b.w = std::min(std::floor(0.76 * W) - 28, natural);
        b.x = W + 10 - b.w;
        b.h = measureStr(b) + 40;
      } else if (b.marker == "center") {
        b.str = inlineText(b.src, kSecondary, 0, 13.5, kRegular);
        b.str.centered = true;
        b.str.lineSpacing = 7;
        b.x = 94;
        // The text is inset by 70 on both sides compared with a paragraph.
        b.w = W - 140;
        b.h = measureStr(b);
      } else if (b.marker == "dim") {
        b.str = inlineText(b.src, kSecondary, 0, 14, kRegular);
        b.h = measureStr(b);
      } else {  // copy
        b.h = 18;
      }
      break;
    case kImage:
      if (auto th = ksThumbnail(b.src)) {
        b.img = th->img;
        b.w = th->w;
        b.h = th->h;
      } else {
        // `img` stays null here, which is how the plain dump recognises a missing picture.
        b.str =
            plainText("The picture is no longer there: " + lastComponent(b.src), kSecondary, 14);
        b.h = measureStr(b);
      }
      break;
    default:
      b.h = 0;
      break;
  }
}

// Needs the heights and kinds of all blocks. The order of the tests matters: a bubble after a
// bubble gets 26, not 10, and a heading right after a bubble gets 10, not 18.
void layoutGaps(TextDoc& doc) {
  double y = 28;
  doc.anchor = -1;
  for (size_t i = 0; i < doc.blocks.size(); ++i) {
    TBlock& b = doc.blocks[i];
    const TBlock* prev = i ? &doc.blocks[i - 1] : nullptr;
    bool isBubble = b.kind == kContainer && b.marker == "bubble";
    if (isBubble) {
      b.gap = prev ? 26 : 0;
    } else if (b.kind == kContainer && b.marker == "copy" && prev) {
      b.gap = 9;
    } else if (!prev) {
      b.gap = b.kind == kContainer && b.marker == "center" ? 104 : 0;
    } else if (prev->kind == kContainer && prev->marker == "bubble") {
      b.gap = 10;
    } else if (b.kind == kHeading) {
      b.gap = 18;
    } else if (b.kind == kListItem && prev->kind == kListItem) {
      b.gap = 5;
    } else {
      b.gap = 11;
    }
    y += b.gap;
    // Each later bubble overwrites the anchor, so it ends 28 above the last one. A bubble that
    // opens the document gives 0, and -1 means there is none.
    if (isBubble) doc.anchor = y - 28;
    y += b.h;
  }
  doc.height = y;
}

namespace {

// The line index is left out on purpose, since text inserted above moves a block without changing
// how it looks.
bool sameSource(const TBlock& a, const TBlock& b) {
  return a.kind == b.kind && a.level == b.level && a.src == b.src && a.marker == b.marker;
}

// Builds the document, taking unchanged blocks from `old` (moving them out of it when `steal`).
// Where the new text begins with most of the old one (an answer streaming in), only the part
// after the last block the change cannot reach is parsed again.
TextDoc build(const std::string& md, double width, TextDoc* old, bool steal) {
  TextDoc doc;
  doc.width = width;
  doc.source = md;
  // Positions and wrapping depend on the width, so a different width rules out all reuse.
  const bool reuse = old && old->width == width;
  size_t keep = 0;  // leading blocks taken as they are
  size_t fromLine = 0, fromByte = 0;
  if (reuse && !old->blocks.empty() && !old->source.empty()) {
    const std::string& before = old->source;
    const size_t n = std::min(before.size(), md.size());
    const size_t same = static_cast<size_t>(
        std::mismatch(md.begin(), md.begin() + static_cast<std::ptrdiff_t>(n), before.begin())
            .first -
        md.begin());
    // Each line feed in the common prefix ends one unchanged line, so this counts the lines known
    // to be complete and equal.
    const size_t complete = static_cast<size_t>(
        std::count(md.begin(), md.begin() + static_cast<std::ptrdiff_t>(same), '\n'));
    // A block's extent depends on the lines up to the one after the next block's first line,
    // so block k is parsed alike when its first line and the one after it are unchanged.
    size_t k = old->blocks.size();
    while (k > 0 && static_cast<size_t>(old->blocks[k - 1].line) + 2 > complete) --k;
    if (k > 0) {
      keep = k - 1;
      fromLine = static_cast<size_t>(old->blocks[keep].line);
      // `fromLine` is below the number of complete lines, so each search finds a line feed.
      for (size_t l = 0; l < fromLine; ++l) fromByte = md.find('\n', fromByte) + 1;
    }
  }
  std::vector<TBlock> tail = mdBlocks(fromByte ? md.substr(fromByte) : md);
  // The parser counted from the start of the substring, so its indexes are shifted back to the
  // whole text.
  for (TBlock& b : tail) b.line += static_cast<int32_t>(fromLine);

  std::vector<TBlock> oldTail;
  if (keep > 0 && steal) {
    doc.blocks = std::move(old->blocks);
    // The old blocks after the kept ones are set aside before the resize drops them, so they can
    // still be compared with the new tail.
    oldTail.assign(std::make_move_iterator(doc.blocks.begin() + static_cast<std::ptrdiff_t>(keep)),
                   std::make_move_iterator(doc.blocks.end()));
    doc.blocks.resize(keep);
  } else if (keep > 0) {
    doc.blocks.assign(old->blocks.begin(), old->blocks.begin() + static_cast<std::ptrdiff_t>(keep));
  }
  doc.blocks.reserve(keep + tail.size());
  for (size_t j = 0; j < tail.size(); ++j) {
    TBlock& b = tail[j];
    // Old and new blocks are paired by position, not searched for, so a block inserted in the
    // middle usually causes the ones after it to be laid out again.
    const size_t i = keep + j;
    TBlock* prev = nullptr;
    if (reuse) {
      if (keep > 0 && steal) {
        if (j < oldTail.size()) prev = &oldTail[j];
      } else if (i < old->blocks.size()) {
        prev = &old->blocks[i];
      }
    }
    if (prev && sameSource(*prev, b)) {
      // The old block brings its old line index along, so the new one is saved and put back.
      const int32_t line = b.line;
      if (steal) {
        b = std::move(*prev);
      } else {
        b = *prev;
      }
      b.line = line;
    } else {
      layoutBlock(b, width);
    }
    doc.blocks.push_back(std::move(b));
  }
  // Runs over all blocks, kept ones included, because a gap depends on the block before it.
  layoutGaps(doc);
  return doc;
}

}  // namespace

TextDoc docWithMarkdown(const std::optional<std::string>& markdown, double width,
                        const TextDoc* reusing) {
  // The cast is sound only because `steal` is false: `build` then copies from the old document and
  // doesn't change it.
  return build(markdown.value_or(""), width, const_cast<TextDoc*>(reusing), false);
}

TextDoc docWithMarkdown(const std::string& markdown, double width, TextDoc&& reusing) {
  return build(markdown, width, &reusing, true);
}
