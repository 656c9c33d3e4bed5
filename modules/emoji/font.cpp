// The colour emoji font: found through fontconfig, asked through HarfBuzz which characters it
// draws and which sequences it joins into one glyph.
#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <strings.h>

#include "modules/emoji/emoji.h"

namespace {

// Finds the colour emoji font and answers what it can draw. The path from emojiFontPath goes to
// EmojiFont, which keeps one HarfBuzz font for its lifetime and is asked about single characters
// or whole sequences. When the file can't be used, the object stays empty and both questions are
// answered with false.
constexpr const char* kEmojiFamily = "Noto Color Emoji";

}  // namespace

std::optional<std::string> emojiFontPath() {
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(kEmojiFamily));
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &res);
  FcPatternDestroy(pat);
  if (!match) return std::nullopt;
  std::optional<std::string> path;
  FcChar8* family = nullptr;
  FcChar8* file = nullptr;
  // fontconfig always answers with its best font; only the emoji family itself will do.
  if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
      strcasecmp(reinterpret_cast<const char*>(family), kEmojiFamily) == 0 &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    // Copied before the pattern is destroyed, because fontconfig's strings belong to it.
    path = reinterpret_cast<const char*>(file);
  }
  FcPatternDestroy(match);
  return path;
}

EmojiFont::EmojiFont(const std::string& path) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (!blob) return;
  hb_face_t* face = hb_face_create(blob, 0);
  // The face holds its own reference to the blob, as the font does to the face, so both can be
  // released here.
  hb_blob_destroy(blob);
  // HarfBuzz makes a face even from a file that is no font; it has no glyphs, and font_ then stays
  // null.
  if (hb_face_get_glyph_count(face) > 0) font_ = hb_font_create(face);
  hb_face_destroy(face);
}

EmojiFont::~EmojiFont() {
  if (font_) hb_font_destroy(font_);
}

bool EmojiFont::covers(uint32_t cp) const {
  hb_codepoint_t g = 0;
  // Glyph 0 is the font's "missing" glyph and doesn't count.
  return font_ && hb_font_get_nominal_glyph(font_, cp, &g) && g != 0;
}

bool EmojiFont::singleGlyph(const std::vector<uint32_t>& cps) const {
  if (!font_) return false;
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf32(buf, cps.data(), static_cast<int>(cps.size()), 0,
                      static_cast<int>(cps.size()));
  // Shaping needs a direction and script, which are guessed from the text.
  hb_buffer_guess_segment_properties(buf);
  hb_shape(font_, buf, nullptr, 0);
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  bool one = n == 1 && info[0].codepoint != 0;
  hb_buffer_destroy(buf);
  return one;
}
