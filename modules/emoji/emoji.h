// The emoji picker: an index file built from the system's colour emoji font, searched in
// memory, with a list of recently used emoji and skin tones from the settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/model.h"

// ---- font.cpp: the colour emoji font ----

/// The colour emoji font file found through fontconfig ("Noto Color Emoji"), or nothing.
std::optional<std::string> emojiFontPath();

/// The font opened for coverage and shaping questions. Empty (ok() false) without the font.
class EmojiFont {
 public:
  explicit EmojiFont(const std::string& path);
  ~EmojiFont();
  EmojiFont(const EmojiFont&) = delete;
  EmojiFont& operator=(const EmojiFont&) = delete;
  bool ok() const { return font_ != nullptr; }
  /// True when the font has a glyph for the code point.
  bool covers(uint32_t cp) const;
  /// True when the code points lay out as exactly one (real) glyph.
  bool singleGlyph(const std::vector<uint32_t>& cps) const;

 private:
  struct hb_font_t* font_ = nullptr;
};

// ---- names.cpp: names, keywords, countries ----

/// The emoji's name as the index stores it: the Unicode name through ICU's Any-Name
/// transform, lower-cased, with a trailing " sign" dropped from names of three or more words;
/// U+2764 is "red heart". Nothing when the code point has no name.
std::optional<std::string> emojiName(uint32_t cp);
/// Keywords of the built-in table for a base code point, or "".
const char* emojiKeywords(uint32_t cp);
/// One country: its two upper-case letters and English name.
struct Country {
  std::string code;
  std::string name;
};
/// The two-letter ISO country codes ICU knows that have an English (en_US) name.
std::vector<Country> emojiCountries();

// ---- index.cpp: the index file ----

/// The data directory's "emoji.idx".
std::string emojiIndexPath();
/// The system stamp the index header carries after "v1 ": it changes when the operating
/// system release or the colour emoji font file changes. Never contains a tab or line feed.
std::string emojiOsBuild();
/// Builds the index file (replaced atomically). The elapsed milliseconds, or −1 on failure
/// (no colour emoji font, unwritable data directory, failed rename).
double buildIndex();
/// Maps the index read-only; rebuilds once when it is missing or its header is stale.
bool loadIndex();
/// Unmaps the index (no-op when not mapped).
void unloadIndex();
/// The mapped bytes (null and 0 when not mapped).
const char* emojiIndexData();
size_t emojiIndexSize();

// ---- search.cpp ----

/// One match of a scan: 16 bytes, no allocation.
struct EmojiMatch {
  const char* line;  ///< start of the emoji line in the mapped bytes
  int32_t score;
  int32_t pos;  ///< the line's offset in the file, for equal scores keeping file order
};
static_assert(sizeof(EmojiMatch) == 16);

/// At most this many matches are collected.
constexpr int kEmojiMaxMatches = 4096;

/// Scores every emoji line (after the header) against the lower-case query, collects at most
/// `cap` matches into `out`, sorted by score (highest first, then file order); returns the
/// count.
int emojiScan(const char* data, size_t size, const std::string& lower, EmojiMatch* out, int cap);

/// The rows for a typed text (at most 40); a single failure row when the index can't be built.
std::vector<CmdP> searchEmoji(const std::string& text);

/// The shown form of an emoji: with `emoji.skin` k in 1…5 and a modifier-accepting emoji,
/// U+FE0F removed and the skin-tone modifier U+1F3FA+k appended; else unchanged.
std::string emojiWithSkin(const std::string& emoji, bool acceptsSkin);
/// Each space-separated word with its first letter in upper case.
std::string emojiTitle(const std::string& name);

// ---- recent.cpp ----

/// The data directory's "emoji-recent".
std::string emojiRecentPath();
/// The recent list, most recent first (empty lines skipped).
std::vector<std::string> emojiRecent();
/// Moves (or puts) the emoji to the front, keeps 24, and rewrites the file atomically.
void noteRecentEmoji(const std::string& emoji);

// ---- icon.cpp ----

/// A 48×48 image of the emoji drawn in the colour emoji font at 38 points, centred by its
/// drawn bounds. Recent images are kept per emoji.
ImageP emojiIcon(const std::string& emoji);

// ---- emoji.cpp ----

/// The search view.
ViewP emojiView();
