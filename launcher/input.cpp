/*
 * Routes the panel's keys, input-method text, clicks and scrolling to the launcher and its query
 * field. A key is offered to the launcher's shortcuts first, and only if they decline it does the
 * field take it as an editing command or as text. Both stages consult the same key table, so that
 * shortcuts know which combos belong to editing. ksAttachPanelInput must run before the panel can
 * deliver anything here.
 */
#include "launcher/input.h"

#include "core/combo.h"
#include "core/keys.h"
#include "launcher/launcher.h"

namespace {

// The list area's top edge in panel coordinates (top-left origin) and the field's bottom.
constexpr double kListTop = 474 - 41 - 377;
constexpr double kListBottom = 474 - 41;

}  // namespace

// Modifiers are compared as a whole, so Ctrl+Shift+Left is neither `ctrl` nor `plain` and gives no
// action, while Shift+Left moves just as Left does. EditCommand::Other only fills the second slot;
// ksPanelFieldKey reads the command for FieldKey::Command alone.
FieldKeyAction ksFieldKeyFor(const PanelKey& k) {
  const bool ctrl = k.mods == kModCtrl;
  const bool plain = k.mods == 0 || k.mods == kModShift;
  auto cmd = [](EditCommand c) { return FieldKeyAction{FieldKey::Command, c}; };
  if (k.key == kKeyForwardDelete) {
    return plain ? cmd(EditCommand::DeleteForward) : FieldKeyAction{};
  }
  switch (k.key) {
    case kKeyDelete:
      if (ctrl) return cmd(EditCommand::DeleteWordBackward);
      return plain ? cmd(EditCommand::DeleteBackward) : FieldKeyAction{};
    case kKeyLeft:
      if (ctrl) return cmd(EditCommand::MoveWordLeft);
      return plain ? cmd(EditCommand::MoveLeft) : FieldKeyAction{};
    case kKeyRight:
      if (ctrl) return cmd(EditCommand::MoveWordRight);
      return plain ? cmd(EditCommand::MoveRight) : FieldKeyAction{};
    case kKeyHome:
      return plain ? cmd(EditCommand::MoveToBeginningOfLine) : FieldKeyAction{};
    case kKeyEnd:
      return plain ? cmd(EditCommand::MoveToEndOfLine) : FieldKeyAction{};
    default:
      break;
  }
  if (!ctrl) return {};
  switch (k.key) {
    case kKeyU:
      return cmd(EditCommand::DeleteToBeginningOfLine);
    case kKeyA:
      return {FieldKey::SelectAll, EditCommand::Other};
    case kKeyC:
      return {FieldKey::Copy, EditCommand::Other};
    case kKeyX:
      return {FieldKey::Cut, EditCommand::Other};
    case kKeyV:
      return {FieldKey::Paste, EditCommand::Other};
    default:
      return {};
  }
}

void ksPanelKey(R& r, const PanelKey& k) {
  // While composing, the input method owns the keys.
  if (r.field.hasMarkedText()) return;
  if (ksPanelShortcut(r, k)) return;
  ksPanelFieldKey(r, k);
}

// Returns true when the launcher used the key, which keeps ksPanelKey from passing it to the
// field. The last KeyEvent value is false for Ctrl+C and true for a Ctrl combo outside the field's
// table.
bool ksPanelShortcut(R& r, const PanelKey& k) {
  // Keys no combo names (forward delete) are the field's, unless a hotkey is being recorded.
  if (!keyName(k.key) && !r.recording) return false;
  // The field's editing keys (Ctrl+A/C/X/V/U, word moves) keep their meaning; other Ctrl
  // combos may stand for cmd ones.
  const bool fieldKey = ksFieldKeyFor(k).kind != FieldKey::None;
  return r.handleKey(KeyEvent{k.key, k.mods, !fieldKey});
}

void ksPanelFieldKey(R& r, const PanelKey& k) {
  FieldKeyAction a = ksFieldKeyFor(k);
  switch (a.kind) {
    case FieldKey::Command:
      r.field.doCommandBySelector(a.command);
      return;
    case FieldKey::SelectAll:
      r.field.selectAll();
      return;
    case FieldKey::Copy:
      r.field.copy();
      return;
    case FieldKey::Cut:
      r.field.cut();
      return;
    case FieldKey::Paste:
      r.field.paste();
      return;
    case FieldKey::None:
      break;
  }
  // Reached only by keys without an editing action, so a key that has one never inserts its text
  // as well.
  if (!k.text.empty()) r.field.insertText(k.text);
}

// The callbacks hold r by reference, so it must outlive their use by the panel. The platform's
// panel must already exist, as it is dereferenced at once.
void ksAttachPanelInput(R& r) {
  PanelService& p = *ksPlatform().panel;
  p.onKey = [&r](const PanelKey& k) { ksPanelKey(r, k); };
  p.onShortcutKey = [&r](const PanelKey& k) { return ksPanelShortcut(r, k); };
  p.onFieldKey = [&r](const PanelKey& k) { ksPanelFieldKey(r, k); };
  p.onPreedit = [&r](const std::string& text, int caret) {
    FieldRange sel{static_cast<int64_t>(caret), 0};
    r.field.setMarkedText(text, sel);
  };
  p.onCommit = [&r](const std::string& text) { r.field.insertText(text); };
  // Deletes by replacing the given range with empty text.
  p.onDeleteText = [&r](int64_t at, int64_t length) { r.field.insertText("", {at, length}); };
  p.onClick = [&r](double x, double y) {
    // The list spans y from 56 up to but not including 433. clickAt gets y from the list's top, so
    // a click at 100 arrives as 44.
    if (y >= kListTop && y < kListBottom) r.clickAt(x, y - kListTop);
  };
  // The panel has already turned wheel notches into points.
  p.onScroll = [&r](double dy) { r.scrollBy(dy, true); };
}
