/*
 * Edits a single line of UTF-16 text around one selection, keeping an input method's unfinished
 * text apart in `marked` until it is committed. Edits go through replace, which clamps the range
 * and moves the caret but tells nobody, so committing callers follow it with changed to redraw and
 * report. Setting the value or the marked text only redraws. displayText joins text, selection and
 * marked text for drawing without altering them.
 */
#include "launcher/field.h"

#include <unicode/ubrk.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "platform/platform.h"

namespace {

// The grapheme cluster boundary before (`forward` false) or after `at`.
int64_t clusterBoundary(const std::u16string& text, int64_t at, bool forward) {
  const int64_t n = static_cast<int64_t>(text.size());
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, void (*)(UBreakIterator*)> it(
      ubrk_open(UBRK_CHARACTER, "", text.data(), static_cast<int32_t>(n), &err), ubrk_close);
  // If ICU can't provide an iterator, the step falls back to one code unit, held within 0 and n.
  if (U_FAILURE(err) || !it) return forward ? std::min(at + 1, n) : std::max(at - 1, int64_t{0});
  int32_t r = forward ? ubrk_following(it.get(), static_cast<int32_t>(at))
                      : ubrk_preceding(it.get(), static_cast<int32_t>(at));
  // No boundary on that side means the text's edge. With "e" plus U+0301 and the caret at 2, the
  // boundary before is 0, so one backspace removes both units.
  if (r == UBRK_DONE) return forward ? n : 0;
  return r;
}

std::u16string oneLine(std::u16string s) {
  for (char16_t& c : s) {
    // One space stands for each separator, so the length stays the same: "a\r\nb" gets two spaces.
    if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x85 || c == 0x2028 ||
        c == 0x2029) {
      c = u' ';
    }
  }
  return s;
}

}  // namespace

std::string QueryView::stringValue() const {
  return ksToU8(text);
}

void QueryView::setStringValue(const Text& s) {
  text = ksToU16(s.value_or(""));
  sel = {static_cast<int64_t>(text.size()), 0};
  marked.reset();
  redraw();
}

std::string QueryView::displayText() const {
  std::u16string shown = text;
  if (marked) {
    // `text` and `sel` are public and set separately, so the selection is clamped here before it
    // is used as an index.
    int64_t a = std::min<int64_t>(sel.loc, shown.size());
    int64_t n = std::min<int64_t>(sel.len, static_cast<int64_t>(shown.size()) - a);
    shown.replace(a, n, *marked);
  }
  if (isSecure()) {
    std::string dots;
    for (size_t i = 0; i < shown.size(); ++i) dots += "•";
    return dots;
  }
  return ksToU8(shown);
}

void QueryView::replace(FieldRange r, const std::u16string& s) {
  // This must come before the clamping, which would take kNotFound for a position past the end and
  // append instead.
  if (r.loc == kNotFound) r = sel;
  const int64_t n = static_cast<int64_t>(text.size());
  if (r.loc < 0) r.loc = 0;
  if (r.len < 0) r.len = 0;
  if (r.loc > n) r = {n, 0};
  // Subtracting avoids the overflow that loc + len could give. In a text of 5 units, {3, 10}
  // becomes {3, 2} and {9, 2} has already become {5, 0}.
  if (r.len > n - r.loc) r.len = n - r.loc;
  text.replace(r.loc, r.len, s);
  sel = {r.loc + static_cast<int64_t>(s.size()), 0};
}

void QueryView::insertText(const std::string& s, FieldRange replacement) {
  marked.reset();
  replace(replacement, ksToU16(s));
  changed();
}

void QueryView::setMarkedText(const std::string& s, FieldRange /*selected*/,
                              FieldRange replacement) {
  if (replacement.loc == kNotFound) {
    // The first composing step removes the selected text; after that `sel` is a bare caret, so
    // later steps only swap `marked`.
    if (sel.len > 0) replace(sel, u"");
  } else {
    replace(replacement, u"");
  }
  std::u16string m = ksToU16(s);
  if (m.empty()) {
    marked.reset();
  } else {
    marked = std::move(m);
  }
  redraw();
}

void QueryView::unmarkText() {
  if (!marked) return;
  std::u16string m = std::move(*marked);
  marked.reset();
  replace(sel, m);
  changed();
}

FieldRange QueryView::markedRange() const {
  if (!marked) return {kNotFound, 0};
  return {sel.loc, static_cast<int64_t>(marked->size())};
}

std::string QueryView::attributedSubstringForProposedRange(FieldRange proposed,
                                                           FieldRange* actual) const {
  const int64_t n = static_cast<int64_t>(text.size());
  int64_t a = std::clamp<int64_t>(proposed.loc, 0, n);
  // A length beyond the whole text goes straight to the end, as adding it to loc could overflow.
  // {-2, 5} gives the first 3 units.
  int64_t e = proposed.len > n ? n : std::clamp<int64_t>(proposed.loc + proposed.len, a, n);
  if (actual) *actual = {a, e - a};
  return ksToU8(text.substr(a, e - a));
}

int64_t QueryView::prevCluster(int64_t at) const {
  return clusterBoundary(text, at, false);
}

int64_t QueryView::nextCluster(int64_t at) const {
  return clusterBoundary(text, at, true);
}

bool QueryView::doCommandBySelector(EditCommand c) {
  const int64_t L = static_cast<int64_t>(text.size());
  const int64_t a = std::min(sel.loc, L);
  const int64_t n = sel.len;
  switch (c) {
    case EditCommand::DeleteBackward:
      if (n > 0) {
        replace(sel, u"");
      } else if (a > 0) {
        int64_t p = prevCluster(a);
        replace({p, a - p}, u"");
      }
      break;
    case EditCommand::DeleteForward:
      if (n > 0) {
        replace(sel, u"");
      } else if (a < L) {
        replace({a, nextCluster(a) - a}, u"");
      }
      break;
    case EditCommand::DeleteWordBackward: {
      // Spaces go first, then the word before them: "foo bar  " with the caret at 9 stops at 4 and
      // leaves "foo ". Any selected text goes too.
      int64_t p = a;
      while (p > 0 && text[p - 1] == u' ') --p;
      while (p > 0 && text[p - 1] != u' ') --p;
      replace({p, a + n - p}, u"");
      break;
    }
    case EditCommand::DeleteToBeginningOfLine:
      replace({0, a + n}, u"");
      break;
    case EditCommand::MoveLeft:
      if (n > 0) {
        sel = {a, 0};
      } else if (a > 0) {
        sel = {prevCluster(a), 0};
      }
      break;
    case EditCommand::MoveRight:
      if (n > 0) {
        sel = {std::min(a + n, L), 0};
      } else if (a < L) {
        sel = {nextCluster(a), 0};
      }
      break;
    case EditCommand::MoveToBeginningOfLine:
    case EditCommand::MoveWordLeft:
      sel = {0, 0};
      break;
    case EditCommand::MoveToEndOfLine:
    case EditCommand::MoveWordRight:
      sel = {L, 0};
      break;
    case EditCommand::Other:
      return false;
  }
  // Caret moves also arrive here, so onChange can run with the text unchanged.
  changed();
  return true;
}

void QueryView::selectAll() {
  sel = {0, static_cast<int64_t>(text.size())};
  redraw();
}

void QueryView::copy() {
  // Secure text stays off the pasteboard; cut still deletes it, since it only relies on this
  // method for the copying.
  if (sel.len <= 0 || isSecure()) return;
  int64_t a = std::min<int64_t>(sel.loc, text.size());
  ksPasteboard()->setString(ksToU8(text.substr(a, sel.len)));
}

void QueryView::cut() {
  if (sel.len <= 0) return;
  copy();
  replace(sel, u"");
  changed();
}

void QueryView::paste() {
  auto s = ksPasteboard()->string();
  if (!s) return;
  replace(sel, oneLine(ksToU16(*s)));
  changed();
}

void QueryView::changed() {
  redraw();
  if (onChange) onChange();
}
