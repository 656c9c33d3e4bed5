// Word, character and line counts with ICU's word and grapheme boundaries.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "modules/util/util.h"

namespace {

// Segments of the text that the word rules mark as words (letters, numbers, kana, ideographs),
// not the spaces and punctuation between them.
unsigned long countWords(const icu::UnicodeString& s) {
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), st));
  if (U_FAILURE(st)) return 0;
  it->setText(s);
  unsigned long n = 0;
  it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
    if (it->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) ++n;
  }
  return n;
}

unsigned long countGraphemes(const icu::UnicodeString& s) {
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
  if (U_FAILURE(st)) return static_cast<unsigned long>(s.countChar32());
  it->setText(s);
  unsigned long n = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++n;
  return n;
}

std::string counted(unsigned long n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

std::string utilWordCount(const std::string& text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  unsigned long lines = 1;
  for (char c : text) lines += c == '\n';
  std::string out = counted(countWords(s), "word") + ", " + counted(countGraphemes(s), "character");
  if (lines >= 2) out += ", " + counted(lines, "line");
  return out;
}
