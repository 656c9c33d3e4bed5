// The footer: the status text on the left and the key hints on the right, in every mode.
#include <cairo.h>

#include "calc/answer.h"
#include "core/combo.h"
#include "launcher/draw/paint.h"
#include "launcher/draw/panel.h"
#include "launcher/filemode.h"
#include "launcher/launcher.h"

namespace {

// A command's own verb wins over the one for the row's kind. Kinds not listed, such as headers,
// give nothing, and the footer then shows no ↩ hint.
Text selectedVerb(const Item& it) {
  if (it.cmd && it.cmd->verb) return it.cmd->verb;
  switch (it.kind) {
    case kApplication:
      return "Open Application";
    case kAnswer:
      return "Copy Answer";
    case kCommand:
      return "Run Command";
    case kFile:
      return "Open";
    default:
      return std::nullopt;
  }
}

}  // namespace

// Decides what the footer says without drawing it; drawFooter lays the plan out. The status is the
// first case that applies. The groups in right run from the right edge inwards, so the one pushed
// last stands leftmost. Recording and text views return early with their own hints, and the rest
// depends on the selected row.
FooterPlan ksFooterPlan(const R& r) {
  FooterPlan p;
  FileSearch& files = *gFileSearch();
  // Stays null when sel is negative or past the end of the rows.
  const Item* cur =
      r.sel >= 0 && r.sel < static_cast<int32_t>(r.rows.size()) ? &r.rows[r.sel] : nullptr;
  if (r.recording) {
    p.status = "Recording hotkey…";
  } else if (ksRatesFetching()) {
    p.status = "Updating exchange rates…";
  } else if (r.fileMode && files.searching()) {
    bool any = false;
    // Headers do not count as results, so the wording changes only once a real row is there.
    for (const Item& it : r.rows) any = any || it.kind != kHeader;
    p.status = r.dig ? (any ? "Searching by meaning…" : "Searching…") : "Searching files…";
  } else if (r.view && r.view->hint) {
    p.status = ksPanelKeyText(*r.view->hint);
  } else if (r.fileMode) {
    p.status = r.dig                     ? "⇥  Locate"
               : files.digupHasFolders() ? "⇥  Recoll"
                                         : "⇥  Search inside files with Recoll";
  }
  if (r.recording) {
    p.right.push_back({{"esc"}, "Cancel", false, false});
    // The toggle (the binding without a target) cannot be removed.
    if (!r.recording->path.empty()) p.right.push_back({{"⌫"}, "Remove Hotkey", false, false});
    return p;
  }
  if (r.view && r.view->text) {
    const View& v = *r.view;
    bool verbs = v.verb || v.altVerb;
    // Walked backwards because the plan fills from the right: the entries then read in their own
    // order from left to right, after the verbs. A separator stands to the left of its group, so
    // entry 0 asks for one only if a verb follows there.
    for (size_t i = v.more.size(); i-- > 0;) {
      if (v.more[i].size() < 2) continue;
      p.right.push_back({ksComboCaps(v.more[i][0], true), v.more[i][1], false, verbs || i > 0});
    }
    if (v.altVerb) p.right.push_back({{"Ctrl", "↩"}, *v.altVerb, false, true});
    if (v.verb) p.right.push_back({{"↩"}, *v.verb, true, false});
    return p;
  }
  if (!cur) return p;
  if (r.hotkeyTarget(*cur)) {
    Binding* b = ksBindingFor(*r.hotkeyTarget(*cur));
    // A binding that exists but holds kNoKey counts as not set.
    p.right.push_back(
        {{"Ctrl", "K"}, b && b->key != kNoKey ? "Change Hotkey" : "Set Hotkey", false, true});
  }
  if (cur->kind == kFile || (cur->cmd && cur->cmd->altVerb)) {
    // altVerb is read only when it is set: a file row without one takes the first label, and other
    // rows get here only by having one.
    p.right.push_back({{"Ctrl", "↩"},
                       cur->kind == kFile && !(cur->cmd && cur->cmd->altVerb)
                           ? "Show in File Manager"
                           : *cur->cmd->altVerb,
                       false,
                       true});
  }
  if (Text verb = selectedVerb(*cur)) p.right.push_back({{"↩"}, *verb, true, false});
  // Whichever group came last has nothing to its left to be separated from.
  if (!p.right.empty()) p.right.back().separator = false;
  return p;
}

namespace paint {

void drawFooter(cairo_t* cr, const R& r, bool dark) {
  FooterPlan plan = ksFooterPlan(r);
  const double cy = kFooterY + kFooterH / 2;
  if (!plan.status.empty()) {
    Label(plan.status, Colour{Role::secondary}, 12, kRegular, 300).drawMid(cr, dark, 40, cy);
  }
  // The right edge of the space still free; it moves left as caps, labels and gaps are placed.
  double x = 736;
  for (size_t g = 0; g < plan.right.size(); ++g) {
    const FooterGroup& grp = plan.right[g];
    // The caps come first from the right, 3 points apart, and the label 6 points to their left.
    for (size_t i = grp.caps.size(); i-- > 0;) {
      // Two caps 40 and 20 wide take x from 736 to 713, then to 673.
      x -= drawCap(cr, dark, grp.caps[i], x, cy) + (i > 0 ? 3 : 0);
    }
    Label l(grp.label, Colour{grp.primary ? Role::label : Role::secondary}, 12,
            grp.primary ? kMedium : kRegular);
    x -= 6 + l.width();
    l.drawMid(cr, dark, x, cy);
    if (grp.separator) {
      // The line is one point wide with 10 points free on either side, 21 in all; groups without a
      // line stand 12 apart.
      x -= 10;
      setColour(cr, ksColour(Role::label, dark, 0.15));
      cairo_rectangle(cr, x - 1, kPanelH - 27, 1, 14);
      cairo_fill(cr);
      x -= 11;
    } else if (g + 1 < plan.right.size()) {
      x -= 12;
    }
  }
}

}  // namespace paint
