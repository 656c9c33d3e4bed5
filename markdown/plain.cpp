// The plain dump of a document: one line per block, as the snapshot prints it.
#include <cmath>

#include "markdown/markdown.h"

namespace {

constexpr const char* kReturnSymbol = "\u23CE";

std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps a block on one line of the dump. Going byte by byte is fine in UTF-8, where a line feed
// never occurs inside a longer sequence.
std::string lineFeedsAsSymbol(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n')
      out += kReturnSymbol;
    else
      out += c;
  }
  return out;
}

}  // namespace

// Runs may exist without characters, so their texts are checked rather than their number.
bool StyledText::empty() const {
  for (const TRun& r : runs)
    if (!r.text.empty()) return false;
  return true;
}

std::string StyledText::chars() const {
  std::string out;
  for (const TRun& r : runs) out += r.text;
  return out;
}

// A bare address equals its target and is printed once. A link made of several runs repeats the
// target after each: "[a **b**](u)" gives "a  <u>b <u>".
std::string flatten(const StyledText& t) {
  std::string out;
  for (const TRun& r : t.runs) {
    out += r.text;
    // Every run of a link has a target, an empty one included.
    if ((r.flags & kLink) && r.ksLink != r.text) out += " <" + r.ksLink + ">";
  }
  return lineFeedsAsSymbol(out);
}

// Reads the styled texts, cells and image that layout fills in, so blocks that were only parsed
// would print without their content.
std::string plain(const TextDoc& doc) {
  std::string out;
  for (const TBlock& b : doc.blocks) {
    switch (b.kind) {
      case kHeading:
        out += "[h" + std::to_string(b.level) + "] " + flatten(b.str) + "\n";
        break;
      case kCodeBlock:
        out += "[code] " + flatten(b.str) + "\n";
        break;
      case kListItem:
        // The nesting level appears only from 1 up: "[li] • x" at the top, "[li2] • x" two levels
        // down.
        out += "[li" + (b.level ? std::to_string(b.level) : std::string()) + "] " + b.marker + " " +
               flatten(b.str) + "\n";
        break;
      case kQuote:
        out += "[quote] " + flatten(b.str) + "\n";
        break;
      case kRule:
        out += "[hr]\n";
        break;
      case kTable: {
        std::string rows;
        for (size_t r = 0; r < b.cells.size(); ++r) {
          if (r) rows += kReturnSymbol;
          for (size_t k = 0; k < b.cells[r].size(); ++k) {
            if (k) rows += " | ";
            rows += flatten(b.cells[r][k]);
          }
        }
        out += "[table] " + rows + "\n";
        break;
      }
      case kContainer:
        // Layout gives a copy block no styled text, so its source is printed instead.
        out += "[" + b.marker + "] " + (b.marker == "copy" ? b.src : flatten(b.str)) + "\n";
        break;
      case kImage:
        if (b.img)
          out += "[image] " + lastComponent(b.src) + " " +
                 std::to_string(static_cast<long>(std::lround(b.w))) + "x" +
                 std::to_string(static_cast<long>(std::lround(b.h))) + "\n";
        else
          out += "[image] " + lastComponent(b.src) + " (missing)\n";
        break;
      default:
        out += "[p] " + flatten(b.str) + "\n";
        break;
    }
  }
  return out;
}
