// The query field: a one-line editor of its own that keeps the text, one selection, and the
// uncommitted text of an input method, and reports committed changes. Positions and lengths
// are UTF-16 code units, as input methods count them. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/model.h"
#include "core/text.h"

/// A range of code units; `loc == kNotFound` stands for "the current selection".
struct FieldRange {
  int64_t loc = 0;
  int64_t len = 0;
  bool operator==(const FieldRange&) const = default;
};
constexpr int64_t kNotFound = INT64_MAX;

/// The named editing commands the platform's key interpretation produces.
enum class EditCommand {
  DeleteBackward,
  DeleteForward,
  DeleteWordBackward,
  DeleteToBeginningOfLine,
  MoveLeft,
  MoveRight,
  MoveToBeginningOfLine,
  MoveWordLeft,
  MoveToEndOfLine,
  MoveWordRight,
  Other,  ///< anything else: ignored
};

class QueryView {
 public:
  std::u16string text;
  FieldRange sel;
  std::optional<std::u16string> marked;
  /// Called after every committed change.
  std::function<void()> onChange;
  /// Asks for a drawing pass.
  std::function<void()> onRedraw;
  /// The secure-entry flag (the open view's `secure`).
  std::function<bool()> secure;

  /// The committed text as UTF-8.
  std::string stringValue() const;
  /// Sets the text (empty when absent), caret at the end, marked text cleared; no onChange.
  void setStringValue(const Text& s);
  /// What the field shows: text with the marked text in place of the selection, masked with
  /// one "•" per code unit when secure.
  std::string displayText() const;

  /// The editing primitive: replaces the (clamped) range, caret after the new text.
  void replace(FieldRange r, const std::u16string& s);

  // The platform's text-input protocol.
  void insertText(const std::string& s, FieldRange replacement = {kNotFound, 0});
  void setMarkedText(const std::string& s, FieldRange selected,
                     FieldRange replacement = {kNotFound, 0});
  void unmarkText();
  bool hasMarkedText() const { return marked.has_value(); }
  FieldRange markedRange() const;
  FieldRange selectedRange() const { return sel; }
  /// The text inside the proposed range (intersected with the text); `actual` gets that range.
  std::string attributedSubstringForProposedRange(FieldRange proposed, FieldRange* actual) const;
  int64_t characterIndexForPoint() const { return static_cast<int64_t>(text.size()); }

  /// Runs a named editing command; false for commands the field does not know.
  bool doCommandBySelector(EditCommand c);

  // Standard edit actions. Copy/cut/paste use the launcher's pasteboard (ksPasteboard).
  void selectAll();
  void copy();
  void cut();
  void paste();

  /// Redraw, then onChange.
  void changed();

 private:
  void redraw() const {
    if (onRedraw) onRedraw();
  }
  bool isSecure() const { return secure && secure(); }
  int64_t prevCluster(int64_t at) const;
  int64_t nextCluster(int64_t at) const;
};
