// Input from a panel on screen: key presses through the controller's key table first, then
// the query field's Linux key interpretation; input-method composition; clicks and the wheel.
#pragma once

#include "launcher/field.h"
#include "platform/platform.h"

class R;

/// The editing action a key press means to the query field under Linux habits.
enum class FieldKey {
  None,       ///< not an editing key (its text, if any, is typed)
  Command,    ///< one of the named editing commands (`command`)
  SelectAll,  ///< Ctrl+A
  Copy,       ///< Ctrl+C
  Cut,        ///< Ctrl+X
  Paste,      ///< Ctrl+V
};

struct FieldKeyAction {
  FieldKey kind = FieldKey::None;
  EditCommand command = EditCommand::Other;
};

/// Backspace, Delete, Ctrl+Backspace, Ctrl+U, Left/Right, Ctrl+Left/Right, Home/End and
/// Ctrl+A/C/X/V.
FieldKeyAction ksFieldKeyFor(const PanelKey& k);

/// Handles one key press on the panel: the controller's keys, then the field.
void ksPanelKey(R& r, const PanelKey& k);
/// The controller's part of a key press: true when it took the key.
bool ksPanelShortcut(R& r, const PanelKey& k);
/// The field's part: editing keys and typed text.
void ksPanelFieldKey(R& r, const PanelKey& k);

/// Connects the platform panel's input callbacks to the controller.
void ksAttachPanelInput(R& r);
