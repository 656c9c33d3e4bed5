// Keys, mouse and activation: the controller sees every key before the query field; what it
// does not take goes on to the field. Also the recording of a new hotkey (Command-K).
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/combo.h"
#include "core/config.h"
#include "core/files.h"
#include "core/module.h"
#include "core/switches.h"
#include "core/ui.h"
#include "launcher/filemode.h"
#include "launcher/launcher.h"
#include "platform/bindings.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

namespace {

// Compares the whole mask, so a binding for cmd+R does not answer to cmd+Shift+R. Text that
// parseCombo rejects matches no key.
bool comboIs(const std::string& text, uint32_t key, uint32_t mask) {
  uint32_t k = 0, m = 0;
  return parseCombo(text, k, m) && k == key && m == mask;
}

}  // namespace

// Swaps only the Ctrl bit and keeps the rest: Ctrl+Shift (0x1200) becomes cmd+Shift (0x300), while
// Ctrl+cmd (0x1100) comes back unchanged.
uint32_t ksCtrlAsCmd(uint32_t mask) {
  if (!(mask & kModCtrl) || (mask & kModCmd)) return mask;
  return (mask & ~kModCtrl) | kModCmd;
}

bool R::handleKey(KeyEvent e) {
  // The recorder takes the press whatever it is, even one it only beeps at, so nothing typed while
  // recording reaches the rows, the key table or the field.
  if (recording) {
    finishRecording(e);
    return true;
  }
  // A Ctrl combo with no binding of its own is tried as the same combo with cmd: first among
  // the row's or view's keys, then in the key table. The table's cmd entries come before its
  // catch-alls (Return with any modifiers activates), so Ctrl+Return is the alternate action;
  // the table's own Ctrl entries (Ctrl+N, Ctrl+P) still apply where cmd means nothing.
  const uint32_t alt = e.ctrlAsCmd ? ksCtrlAsCmd(e.mask) : e.mask;
  // The combo as pressed goes first, so a row or view that binds a Ctrl combo itself keeps it
  // ahead of the cmd reading.
  if (rowKey(e.key, e.mask)) return true;
  // The two masks are equal when the event does not ask for the substitution, has no Ctrl, or
  // holds cmd already; one table lookup is then enough.
  if (alt == e.mask) return tableKey(e);
  if (rowKey(e.key, alt)) return true;
  // Ctrl+N shows why both lookups are needed: as cmd+N the table returns false, and the second
  // call, with the mask as pressed, moves the selection down.
  return tableKey(KeyEvent{e.key, alt}) || tableKey(e);
}

// Returns false for a key it does not take, which lets the caller pass it on. A case of the first
// switch that breaks still gets a chance in the cmd and Ctrl parts below, so a condition that
// fails there must not return.
bool R::tableKey(KeyEvent e) {
  const bool textView = view && view->text;
  const bool cmdOnly = e.mask == kModCmd;
  switch (e.key) {
    case kKeyReturn:
    case kKeyEnter:
      if (cmdOnly) {
        activateAlt();
      } else {
        activateSelected();
      }
      return true;
    case kKeyTab:
      if (e.mask == 0 && fileMode) {
        switchProvider();
        return true;
      }
      break;
    case kKeyDelete:
      // Only an empty field turns this key into a step back; with text in it the key is left for
      // editing. In set-up it does not go back at all.
      if (e.mask == 0 && (fileMode || view) && !setupMode && field.text.empty()) {
        back();
        return true;
      }
      break;
    case kKeyEscape:
      back();
      return true;
    case kKeyHome:
      if (textView) {
        // A distance far beyond any document means "to the very start"; this relies on scrollText
        // stopping at the ends.
        scrollText(-1e9);
        return true;
      }
      break;
    case kKeyEnd:
      if (textView) {
        scrollText(1e9);
        return true;
      }
      break;
    case kKeyPageUp:
      if (textView) {
        // A page is 377 − 40 = 337 points, so 40 points of the previous page stay in sight.
        scrollText(-(kListHeight - 40));
        return true;
      }
      break;
    case kKeyPageDown:
      if (textView) {
        scrollText(kListHeight - 40);
        return true;
      }
      break;
    case kKeyDown:
      if (textView && cmdOnly) {
        scrollText(1e9);
      } else {
        moveSel(1);
      }
      return true;
    case kKeyUp:
      if (textView && cmdOnly) {
        scrollText(-1e9);
      } else {
        moveSel(-1);
      }
      return true;
    default:
      break;
  }
  if (cmdOnly) {
    switch (e.key) {
      case kKeyA:
        field.selectAll();
        return true;
      case kKeyX:
        field.cut();
        return true;
      case kKeyC:
        field.copy();
        return true;
      case kKeyV:
        field.paste();
        return true;
      case kKeyK:
        startRecording();
        return true;
      case kKeyComma:
        openConfig();
        return true;
      // Reached although the first switch also lists this key: with cmd held its test for an empty
      // mask fails and it breaks out to here.
      case kKeyDelete:
        field.setStringValue(std::nullopt);
        refresh();
        return true;
      default:
        return false;
    }
  }
  if (e.mask == kModCtrl) {
    if (e.key == kKeyN) {
      moveSel(1);
      return true;
    }
    if (e.key == kKeyP) {
      moveSel(-1);
      return true;
    }
  }
  return false;
}

// A text view's keys replace the row's: a miss there ends the search. The first matching combo
// wins, and it counts as taken even when its closure is empty.
bool R::rowKey(uint32_t key, uint32_t mask) {
  if (view && view->text) {
    // Held while its closure runs: the closure may close the view.
    ViewP v = view;
    for (auto& [combo, fn] : v->keys) {
      if (comboIs(combo, key, mask)) {
        if (fn) fn();
        return true;
      }
    }
    return false;
  }
  if (sel < 0 || sel >= static_cast<int32_t>(rows.size()) || !rows[sel].cmd) return false;
  // A pointer of its own, not a reference into rows: the closure may rebuild the rows while this
  // loop still walks the command's keys.
  CmdP cmd = rows[sel].cmd;
  for (auto& [combo, fn] : cmd->keys) {
    if (!comboIs(combo, key, mask)) continue;
    const int32_t s = sel;
    if (fn) fn();
    const int32_t n = static_cast<int32_t>(rows.size());
    // A closure that refreshes the list sends the selection to the first selectable row, so it is
    // put back by index: from row 3, a refresh to row 1 is undone. If the list shrank to 4 rows
    // and row 4 was selected, the last row, 3, is taken instead.
    if (s < n && rows[s].kind != kHeader && sel != s) {
      sel = s;
      redraw();
    } else if (s >= n && sel >= 0 && sel < n && n > 1) {
      sel = n - 1;
      redraw();
    }
    return true;
  }
  return false;
}

void R::moveSel(int delta) {
  if (view && view->text) {
    scrollText(delta * 40.0);
    return;
  }
  const int32_t n = static_cast<int32_t>(rows.size());
  if (n == 0 || sel < 0) return;
  int32_t i = sel;
  // At most n steps, so a list of nothing but headers ends the loop; the check after it then
  // leaves the selection alone.
  for (int32_t step = 0; step < n; ++step) {
    // The remainder of a negative number is negative in C++, hence the added n: with 5 rows, going
    // up from row 0 gives (−1 + 5) % 5 = 4, the last row.
    i = ((i + delta) % n + n) % n;
    if (rows[i].kind != kHeader) break;
  }
  if (rows[i].kind == kHeader) return;
  sel = i;
  reveal();
  redraw();
}

// Scrolls no further than needed to bring the selected row into the list area with a 6 point
// margin; a row already in sight leaves the offset as it is. Without a valid selection the list
// returns to its top.
void R::reveal() {
  if (sel < 0 || sel >= static_cast<int32_t>(rows.size())) {
    off = 0;
    return;
  }
  double y = 6;
  for (int32_t i = 0; i < sel; ++i) y += rowHeight(rows[i].kind);
  const double h = rowHeight(rows[sel].kind);
  // For the first row under a header the top edge is taken 30 points higher, so that scrolling up
  // brings the header into view too.
  const double t = sel > 0 && rows[sel - 1].kind == kHeader ? y - 30 : y;
  // With t = 100 and off = 120 the offset becomes 94. A row ending at 500 with off = 0 passes the
  // lower limit of 371, and the offset becomes 500 − 377 + 6 = 129.
  if (t < off + 6) {
    off = std::max(t - 6, 0.0);
  } else if (y + h > off + kListHeight - 6) {
    off = y + h - kListHeight + 6;
  }
}

// The 6 points above the first row must agree with reveal and clickAt, which add up row heights
// from the same start.
double R::contentHeight() const {
  if (view && view->text) return textH;
  double y = 6;
  for (const Item& it : rows) y += rowHeight(it.kind);
  return y + 6;
}

void R::scrollBy(double dy, bool precise) {
  const double delta = precise ? dy : dy * 12;
  // The lower bound is applied last on purpose: content of 300 points gives a limit of 300 − 377 =
  // −77, which then becomes 0, so a short list does not scroll.
  off = std::max(std::min(off - delta, contentHeight() - kListHeight), 0.0);
  redraw();
}

// In a text view the hit's keys are tried in a fixed order, url, open, then copy, copyfile and
// action, and only the first one found is acted on. In a list the click selects the row and
// activates it at once.
void R::clickAt(double x, double y) {
  if (view && view->text) {
    if (!doc) return;
    auto hit = doc->hitTest(x, y + off);
    if (auto it = hit.find("url"); it != hit.end()) {
      uiOpenURL(it->second);
    } else if (auto it = hit.find("open"); it != hit.end()) {
      if (ksSwitches().noOpen) {
        opened = it->second;
      } else {
        hide();
        ksPlatform().workspace->openFile(it->second);
      }
    } else if (hit.count("copy") || hit.count("copyfile") || hit.count("action")) {
      if (auto c = hit.find("copy"); c != hit.end()) {
        ksPasteboard()->setString(c->second);
      } else if (auto f = hit.find("copyfile"); f != hit.end()) {
        PbItem item;
        if (char* uri = g_filename_to_uri(f->second.c_str(), nullptr, nullptr)) {
          item.set(kPbFileURL, uri);
          g_free(uri);
        }
        std::string ext = f->second.size() > 4 ? f->second.substr(f->second.size() - 4) : "";
        // The cast to unsigned char is required: tolower is undefined for negative values, which
        // bytes of non-ASCII names can be where char is signed.
        for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".png") {
          auto bytes = ksReadFile(f->second);
          // The picture goes along with the file URL only below 20 MiB (20 × 1024 × 1024 bytes);
          // an unreadable or larger file is still offered by its URL.
          if (bytes && bytes->size() < 20971520) item.set(kPbPNG, *bytes);
        }
        ksPasteboard()->write({item});
      } else if (auto a = hit.find("action"); a != hit.end() && view->action) {
        ViewP v = view;  // the action may close the view
        v->action(a->second);
      }
      redraw();
      // Goes through gR and not through this, because the controller may be gone when the timer
      // fires.
      ksAfter(1.3, [] {
        if (gR) gR->redraw();
      });
    }
    return;
  }
  double top = 6 - off;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double h = rowHeight(rows[i].kind);
    // The lower edge is excluded, so a click exactly on the border of two rows belongs to the
    // lower one.
    if (y >= top && y < top + h) {
      if (rows[i].kind == kHeader) return;
      sel = static_cast<int32_t>(i);
      redraw();
      activateSelected();
      return;
    }
    top += h;
  }
}

void R::activateSelected() {
  if (view && view->text) {
    ViewP v = view;  // submit may close the view it belongs to
    if (v->submit) v->submit(trimmedQuery(), false);
    return;
  }
  if (sel < 0 || sel >= static_cast<int32_t>(rows.size())) return;
  const Item it = rows[sel];  // a copy: activation may rebuild the rows
  switch (it.kind) {
    case kApplication:
      hide();
      if (it.app) ksOpenApp(it.app->path, false);
      break;
    case kAnswer:
      // Falls back on the visible title when the answer has no separate text for copying.
      ksPasteboard()->setString(it.copy.value_or(it.title));
      hide();
      break;
    case kCommand:
      if (it.cmd) {
        // The argument tells the two activations apart: false here, true from activateAlt. A row
        // with a cmd never reaches its own action.
        if (it.cmd->run) it.cmd->run(false);
      } else if (it.action) {
        // The closure is copied because the row that holds it may be replaced before it runs, and
        // gR is tested because the built-in actions capture the controller.
        ksMain([action = it.action] {
          if (gR) action();
        });
      }
      break;
    case kFile:
      hide();
      if (it.app) openPath(it.app->path);
      break;
    default:
      break;
  }
}

// A text view or command without an alternate verb does nothing here; it does not fall back on the
// normal action. Rows without a command go to revealSelected, which acts on files alone.
void R::activateAlt() {
  if (view && view->text) {
    ViewP v = view;  // submit may close the view it belongs to
    if (v->submit && v->altVerb) v->submit(trimmedQuery(), true);
    return;
  }
  if (sel >= 0 && sel < static_cast<int32_t>(rows.size()) && rows[sel].cmd) {
    CmdP c = rows[sel].cmd;
    if (c->altVerb && c->run) c->run(true);
    return;
  }
  revealSelected();
}

void R::revealSelected() {
  if (sel < 0 || sel >= static_cast<int32_t>(rows.size())) return;
  const Item& it = rows[sel];
  if (it.kind != kFile || !it.app) return;
  // Copied before hiding, so the path does not depend on the reference into rows staying valid.
  std::string path = it.app->path;
  hide();
  ksPlatform().workspace->reveal(path);
}

// Undoes one layer per call, in the same precedence refresh uses to draw them: set-up, view, file
// mode, and at last the panel itself. A view with its own back closure decides for itself what
// happens.
void R::back() {
  if (setupMode) {
    cancelSetup();
    return;
  }
  if (view) {
    if (view->back) {
      ViewP v = view;
      v->back();
      return;
    }
    closeView();
    refresh();
    return;
  }
  if (fileMode) {
    leaveFileMode();
    refresh();
    return;
  }
  hide();
}

void R::openConfig() {
  hide();
  const std::string path = cfgPath();
  if (ksSwitches().noOpen) {
    opened = path;
    return;
  }
  auto& ws = *ksPlatform().workspace;
  // Asks for the plain text application first, so the file opens in an editor whatever its own
  // type is associated with; openFile is used when there is none.
  if (auto editor = ws.defaultAppFor("text/plain")) {
    ws.openWith(path, *editor);
  } else {
    ws.openFile(path);
  }
}

void R::quit() {
  ksQuitMainLoop();
}

// Built-in rows such as Quit carry an action but no cmd, so they have no target and startRecording
// ignores them.
Text R::hotkeyTarget(const Item& it) const {
  if (it.kind == kApplication && it.app) return it.app->path;
  if (it.kind == kCommand && it.cmd && it.cmd->cid) return "cmd:" + *it.cmd->cid;
  return std::nullopt;
}

void R::startRecording() {
  if (sel < 0 || sel >= static_cast<int32_t>(rows.size())) return;
  const Item& it = rows[sel];
  Text target = hotkeyTarget(it);
  if (!target) return;
  if (it.kind == kApplication) {
    recording = it.app;
  } else {
    // A command has no App of its own, so a new one carries the target in its path, where
    // finishRecording reads it back.
    recording = std::make_shared<App>();
    recording->name = it.title;
    recording->path = *target;
  }
  const Binding* b = ksBindingFor(*target);
  Item card = mkAnswerItem(
      recording->name,
      b ? "Current: " + comboString(b->key, b->mods, true) : std::string("No hotkey yet"),
      "Press keys…", kRecordHint, std::nullopt);
  card.kind = kNotice;
  // This ends the life of the row that it refers to; everything needed from it must be read
  // before. The notice lands at index 1, below the header, hence the selection.
  rows = {mkItem(kHeader, "Set Hotkey", std::nullopt, std::nullopt, std::nullopt), card};
  sel = 1;
  off = 0;
  redraw();
}

std::optional<std::string> gToggleNotice;

// Leaves the recording with an empty path, which is how finishRecording knows the toggle from
// other targets. It is called again from there each time a chosen combo is refused, so the request
// repeats until one is accepted or the user cancels.
void R::askForToggle(const std::string& failed) {
  if (!shown) show();
  closeView();
  leaveFileMode();
  field.setStringValue(std::nullopt);
  // The toggle is the binding without a target.
  recording = std::make_shared<App>();
  recording->name = "kestrun";
  Item card = mkAnswerItem(recording->name, failed + " is taken: choose another hotkey",
                           "Press keys…", kRecordHint, std::nullopt);
  card.kind = kNotice;
  rows = {mkItem(kHeader, "Set Hotkey", std::nullopt, std::nullopt, std::nullopt), card};
  sel = 1;
  off = 0;
  redraw();
}

void R::finishRecording(KeyEvent e) {
  if (!recording) return;
  const std::string target = recording->path;
  // Modifier bits outside kModHyper are dropped before the combo is judged, so they are never
  // stored in a binding.
  const uint32_t mask = e.mask & kModHyper;
  switch (ksRecordAction(e.key, mask)) {
    case RecordAction::Cancel:
      break;
    case RecordAction::Remove:
      if (!target.empty()) ksUnbindTarget(target);  // the toggle cannot be removed
      break;
    case RecordAction::Beep:
      ksPlatform().workspace->beep();
      return;  // still recording
    case RecordAction::Accept:
      if (target.empty()) {
        ksBindToggle(e.key, mask);
        // askForToggle has just started a new recording; returning here keeps it from being reset
        // below.
        if (ksToggleRefused()) {
          askForToggle(comboString(e.key, mask, true));
          return;
        }
      } else {
        ksBindTarget(target, e.key, mask);
      }
      break;
  }
  // The recording ends before the refresh, which replaces the notice with the list for the current
  // query.
  recording.reset();
  refresh();
}
