// Markdown documents: the small line-based dialect modules write rich views in, parsed into
// blocks (`TBlock`) that are laid out for a width, drawn, scrolled and clicked (`TextDoc`).
// Text views, the AI transcript and the snapshot's plain dump use it. Main thread only (text
// measurement shares one Pango font map).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/image.h"
#include "draw/palette.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

/// Flags of an inline run.
enum RunFlag : uint8_t {
  kBold = 1,
  kItalic = 2,
  kCode = 4,
  kLink = 8,
  kStrike = 16,
};

/// Font weights (CSS numbers, as Pango uses them).
enum FontWeight : int {
  kRegular = 400,
  kMedium = 500,
  kSemibold = 600,
  kBoldWeight = 700,
  kHeavy = 800,
};

/// One run of styled text: its characters and their style.
struct TRun {
  std::string text;
  uint8_t flags = 0;
  std::string ksLink;  ///< the link target (the `ksLink` attribute); empty: none
  Colour colour;
  double size = 14;
  int weight = kRegular;
  bool mono = false;  ///< monospaced without the code look (code blocks)
};

/// Styled text: runs plus the paragraph style they are laid out with.
struct StyledText {
  std::vector<TRun> runs;
  double lineSpacing = 3;  ///< extra space between lines
  bool wrapChars = false;  ///< wrap at characters instead of words
  bool centered = false;
  bool empty() const;
  /// The plain characters of all runs.
  std::string chars() const;
};

/// A Pango layout of a styled text for one width, kept with the block for drawing and
/// hit-testing (shared by the documents that reuse the block).
struct TextBox {
  std::shared_ptr<PangoLayout> layout;
  double width = -1;  ///< the width it wraps at; negative: no wrapping
};

/// Block kinds.
enum BlockKind : int32_t {
  kParagraph = 0,
  kHeading = 1,
  kCodeBlock = 2,
  kListItem = 3,
  kQuote = 4,
  kRule = 5,
  kTable = 6,
  kContainer = 7,
  kImage = 8,
};

/// One block of a document.
struct TBlock {
  int32_t kind = kParagraph;
  int32_t level = 0;  ///< heading 1–6; list nesting 0–4; table: 1 when the header was dropped
  std::string src;
  std::string marker;  ///< list: "•" or "3."; container: its name
  StyledText str;
  StyledText mark;
  std::vector<std::vector<StyledText>> cells;
  std::vector<double> colW;
  std::vector<double> rowH;
  double x = 0, w = 0, h = 0;
  double gap = 0;
  ImageP img;
  double flash = 0;  ///< until when (seconds of the monotonic clock) the copy check mark shows

  // Layouts kept for drawing and hit-testing (recoloured when the appearance changes).
  mutable TextBox strBox, markBox;
  mutable std::vector<std::vector<TextBox>> cellBoxes;
  double listM = 0;  ///< list item: the marker's column width (m)
  int32_t line = 0;  ///< the index of the block's first line in the markdown text
};

/// What a click on a document asks the launcher to do.
struct DocAction {
  std::string kind;  ///< "url", "open", "copy", "copyfile" or "action"
  std::string text;
  bool operator==(const DocAction&) const = default;
};

/// A point or a rectangle in document (or list) coordinates, y growing downwards.
struct DocPoint {
  double x = 0, y = 0;
  bool operator==(const DocPoint&) const = default;
};
struct DocRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const DocRect&) const = default;
};

/// A markdown document laid out for a width.
struct TextDoc {
  std::vector<TBlock> blocks;
  std::string source;  ///< the markdown it was built from
  double width = 0;
  double height = 28;
  double anchor = -1;

  /// Draws the visible blocks: `off` is the scroll offset, `visible` the visible height; the
  /// context's origin is the top-left corner of the visible area. `now` is the monotonic time
  /// in seconds (negative: the current time).
  void drawAt(cairo_t* cr, double off, double visible, bool dark, double now = -1) const;
  /// The thumbnails of the visible image blocks with their rectangles (visible-area
  /// coordinates), for the launcher to draw.
  std::vector<std::pair<ImageP, DocRect>> imagesAt(double off, double visible) const;
  /// The centres of all copy buttons, in document coordinates.
  std::vector<DocPoint> copyPoints() const;
  /// The action of a click at a point in document coordinates; a copy-button hit starts the
  /// block's check-mark flash (`now` as for drawAt).
  std::optional<DocAction> hitAt(DocPoint p, double now = -1);
  /// The link target under a point in document coordinates.
  std::optional<std::string> linkAt(DocPoint p) const;
  /// The top of block i in document coordinates.
  double blockTop(size_t i) const;
};

/// Parses the markdown, lays it out for the width (taking unchanged blocks from `reusing` when
/// it was laid out for the same width) and computes the gaps, height and anchor.
TextDoc docWithMarkdown(const std::optional<std::string>& markdown, double width,
                        const TextDoc* reusing = nullptr);

/// The same, moving what it reuses out of `reusing` (left without blocks), so that a text
/// growing at its end (a streamed answer) costs only its last blocks.
TextDoc docWithMarkdown(const std::string& markdown, double width, TextDoc&& reusing);

/// The plain dump: one line per block.
std::string plain(const TextDoc& doc);

/// Appends the runs of one inline text, styled with the colour, flags, link target, font size
/// and weight (flags and target accumulate through nested constructs).
void parseInline(StyledText& out, std::string_view text, Colour colour, uint8_t flags,
                 const std::string& link, double fontSize, int weight);

// ---- Parts, exposed for tests and for the launcher ----

/// The lines of a markdown text: "\r\n" → "\n", tabs → four spaces, split at "\n".
std::vector<std::string> mdLines(const std::string& text);

/// True when line i starts a block (see the block tests).
bool blockStarts(const std::vector<std::string>& lines, size_t i);

/// The blocks of a markdown text with kind, level, src and marker set (nothing laid out).
std::vector<TBlock> mdBlocks(const std::optional<std::string>& markdown);

/// Lays out one block for a document width.
void layoutBlock(TBlock& b, double docWidth);

/// Computes every block's gap and the document's height and anchor.
void layoutGaps(TextDoc& doc);

/// Table column widths from the natural widths (each already at least 20) for the space W.
std::vector<double> tableColumns(std::vector<double> widths, double W);

/// A table's cells: split at "|" ("\|" is a literal bar), trimmed, separator row skipped.
std::vector<std::vector<std::string>> tableCells(const std::string& src);

/// A styled text flattened for the plain dump (link targets appended, line feeds as "⏎").
std::string flatten(const StyledText& t);

/// Height of a styled text laid out at a width, rounded up (0 when empty).
double measureText(const StyledText& t, double width);

/// Natural (unwrapped) width of a styled text, not rounded.
double naturalWidth(const StyledText& t);

/// A thumbnail of an image file and its display size, from the process-wide cache.
struct Thumb {
  ImageP img;
  int w = 0, h = 0;
};
std::optional<Thumb> ksThumbnail(const std::string& path);
