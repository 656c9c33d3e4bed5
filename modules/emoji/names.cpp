// Emoji names (ICU's Any-Name transform), the built-in keyword table and the country list.
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/match.h"
#include "modules/emoji/emoji.h"

// Supplies the text side of the emoji data: a readable name for a code point, extra search words
// for some of them, and the countries with their English names. The name lookup makes its ICU
// transliterator on first need and keeps it, or keeps the failure, for the life of the process.
// The keyword lookup reads a constant table, and the country list is built afresh on each call.
// The three lookups don't depend on one another and can be called in any order.
std::optional<std::string> emojiName(uint32_t cp) {
  if (cp == 0x2764) return std::string("red heart");
  static std::unique_ptr<icu::Transliterator> toName = [] {
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Any-Name", UTRANS_FORWARD, st));
    if (U_FAILURE(st)) t.reset();
    return t;
  }();
  if (!toName) return std::nullopt;
  icu::UnicodeString s(static_cast<UChar32>(cp));
  toName->transliterate(s);
  std::string text;
  s.toUTF8String(text);
  // ICU writes a name as \N{...}. Anything else means that no name was found, and the shortest
  // accepted text has one character between the braces.
  if (text.rfind("\\N{", 0) != 0 || text.size() < 5) return std::nullopt;
  // Drops the three leading characters and the closing brace, so \N{PIZZA} of 9 characters keeps 5
  // and gives "pizza".
  std::string name = ksLower(text.substr(3, text.size() - 4));
  constexpr std::string_view kSign = " sign";
  if (name.size() > kSign.size() &&
      name.compare(name.size() - kSign.size(), kSign.size(), kSign) == 0) {
    size_t spaces = 0;
    for (char c : name) spaces += c == ' ';
    // The count includes the space before "sign". "heavy plus sign" has two and becomes "heavy
    // plus", while "warning sign" has one and stays whole, so a single bare word is never left.
    if (spaces >= 2) name.erase(name.size() - kSign.size());
  }
  return name;
}

namespace {

struct Keywords {
  uint32_t cp;
  const char* words;
};

const Keywords kKeywords[54] = {
    {0x1F602, "lol laugh crying"},
    {0x1F923, "rofl lol laugh"},
    {0x1F600, "smile happy"},
    {0x1F60A, "smile happy blush"},
    {0x1F642, "smile"},
    {0x1F60D, "love eyes crush"},
    {0x1F970, "love hearts"},
    {0x1F618, "kiss love"},
    {0x1F609, "wink"},
    {0x1F60E, "cool sunglasses"},
    {0x1F914, "think hmm"},
    {0x1F622, "sad cry tear"},
    {0x1F62D, "sob cry sad"},
    {0x1F621, "angry mad"},
    {0x1F631, "scream shock"},
    {0x1F644, "eyeroll"},
    {0x1F605, "sweat nervous"},
    {0x1F972, "smile tear"},
    {0x1F634, "sleep tired zzz"},
    {0x1F92F, "mind blown"},
    {0x1F973, "party celebrate birthday"},
    {0x1F389, "party tada celebrate"},
    {0x1F382, "birthday cake"},
    {0x1F44D, "+1 like yes ok approve thumbsup"},
    {0x1F44E, "-1 dislike no thumbsdown"},
    {0x1F44C, "ok perfect"},
    {0x1F44F, "clap applause bravo"},
    {0x1F64F, "pray please thanks hope"},
    {0x1F44B, "wave hi hello bye"},
    {0x1F4AA, "strong muscle flex"},
    {0x1F91D, "deal agree"},
    {0x270C, "peace victory"},
    {0x1F91E, "luck hope fingers crossed"},
    {0x1F440, "eyes look see"},
    {0x2764, "heart love red"},
    {0x1F494, "heartbreak broken"},
    {0x1F525, "fire lit hot"},
    {0x2728, "sparkles magic shiny"},
    {0x2B50, "star"},
    {0x1F4AF, "100 hundred perfect"},
    {0x2705, "check done yes ok tick"},
    {0x274C, "x no cross wrong"},
    {0x26A0, "warning caution"},
    {0x1F680, "rocket launch ship"},
    {0x1F4A1, "idea bulb"},
    {0x1F41B, "bug"},
    {0x2615, "coffee tea"},
    {0x1F37A, "beer"},
    {0x1F355, "pizza"},
    {0x1F4A9, "poop poo"},
    {0x1F937, "shrug dunno whatever"},
    {0x1F926, "facepalm"},
    {0x1F648, "monkey see no evil"},
    {0x1F480, "skull dead"},
};

}  // namespace

// Scans the table in order and answers with an empty string, never null, when the code point is
// not listed.
const char* emojiKeywords(uint32_t cp) {
  for (const Keywords& k : kKeywords) {
    if (k.cp == cp) return k.words;
  }
  return "";
}

std::vector<Country> emojiCountries() {
  std::vector<Country> out;
  icu::Locale english("en_US");
  // ICU ends its array of codes with a null pointer, which stops the loop.
  for (const char* const* c = uloc_getISOCountries(); c && *c; ++c) {
    std::string code = *c;
    if (code.size() != 2) continue;
    icu::UnicodeString name;
    icu::Locale("", code.c_str()).getDisplayCountry(english, name);
    std::string utf8;
    name.toUTF8String(utf8);
    // ICU answers with the code itself when it has no name for the country.
    if (utf8.empty() || utf8 == code) continue;
    out.push_back({code, utf8});
  }
  return out;
}
