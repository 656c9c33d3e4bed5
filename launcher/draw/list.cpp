// The list's rows (headers, rows with icons or glyph squares, key caps and type labels,
// answer and notice cards) and the text view with its pictures, busy note and spinner.
#include <cairo.h>

#include <cmath>
#include <unordered_set>

#include "core/combo.h"
#include "launcher/draw/icons.h"
#include "launcher/draw/paint.h"
#include "launcher/draw/panel.h"
#include "launcher/launcher.h"
#include "platform/platform.h"

namespace paint {
namespace {

// A file's own glyph text, when set, doubles as its label; otherwise a directory reads "Folder".
// Whatever is neither application nor file falls through to the command's type, then "Command".
std::string typeLabel(const Item& it) {
  if (it.kind == kApplication) return "Application";
  if (it.kind == kFile) {
    if (it.glyph) return *it.glyph;
    return it.app && it.app->dir ? "Folder" : "File";
  }
  if (it.cmd && it.cmd->type) return *it.cmd->type;
  return "Command";
}

// Applications and files whose icon could not be found (looked up once per process).
std::unordered_set<std::string> gNoIcon;

// Tries the command's fixed icon, then its visibleIcon callback, then the application or file. A
// lookup result is stored in the shared app object, so later passes skip the lookup; a null result
// makes the caller draw the glyph square.
ImageP rowIcon(const Item& it) {
  if (it.cmd) {
    if (it.cmd->icon) return it.cmd->icon;
    if (it.cmd->visibleIcon) {
      if (ImageP i = it.cmd->visibleIcon()) return i;
    }
  }
  if (it.app && !it.app->icon && !gNoIcon.count(it.app->path)) {
    if (it.app->file) {
      it.app->icon = ksFileIcon(it.app->path);
    } else if (ksPlatform().panel->onScreen()) {
      // On screen an icon not drawn yet is drawn in the background, and the row shows an
      // empty square until it is there: a keystroke never waits for an icon file.
      ImageP img;
      // Pending must return before the gNoIcon insert below, or an icon still being drawn would be
      // recorded as missing and never asked for again.
      if (ksAppIconAsync(it.app->path, img) == IconState::pending) return nullptr;
      it.app->icon = img;
    } else {
      // Off screen nobody is typing, so the icon is drawn at once and the image is complete in
      // this pass.
      it.app->icon = ksAppIcon(it.app->path);
    }
    if (!it.app->icon) gNoIcon.insert(it.app->path);
  }
  return it.app ? it.app->icon : nullptr;
}

bool hasIconSource(const Item& it) {
  return (it.cmd && (it.cmd->icon || it.cmd->visibleIcon)) || it.app;
}

void drawGlyph(cairo_t* cr, bool dark, const std::string& glyph, double y) {
  fillRounded(cr, 21, y + 9, 22, 22, 6, ksColour(Role::accent, dark));
  // The magnifier is drawn by hand: a ring of radius 4.25 centred at (30.75, y + 18.75), with a
  // handle starting about on the ring at (33.8, y + 21.8).
  if (glyph == "⌕") {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 26.5 + 4.25, y + 14.5 + 4.25, 4.25, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_move_to(cr, 33.8, y + 21.8);
    cairo_line_to(cr, 37.5, y + 25.5);
    cairo_stroke(cr);
    return;
  }
  Label l(glyph, Colour{Role::windowBg}, 13, kSemibold);
  // White on the accent square in either appearance.
  l.st.runs[0].colour = Colour{Role::windowBg};
  cairo_save(cr);
  // The group covers the row only (not the whole list), which the label cannot leave.
  cairo_rectangle(cr, 0, y, kPanelW, rowHeight(kCommand));
  cairo_clip(cr);
  cairo_push_group(cr);
  l.drawCentred(cr, false, 20, y + 11, 24, 18);
  cairo_pattern_t* p = cairo_pop_group(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Only the group's alpha counts here, so the label's own colour is dropped and its shape comes
  // out white.
  cairo_mask(cr, p);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
}

void drawPlainRow(cairo_t* cr, const R& r, const Item& it, double y, bool dark) {
  double h = rowHeight(it.kind);
  // True only when the whole 24-point icon square, y + 8 to y + 32, lies inside the list. A row
  // cut off there starts no icon lookup, and one with an icon source draws nothing in that place.
  bool inView = y + 8 >= 0 && y + 32 <= kListHeight;
  ImageP icon = inView && hasIconSource(it) ? rowIcon(it) : nullptr;
  if (icon) {
    if (it.cmd && it.cmd->spinning && !ksPlatform().appearance->reduceMotion()) {
      gMoving = true;  // a full turn clockwise per second
      cairo_save(cr);
      // The origin moves to the icon's centre (20 + 12, y + 8 + 12) so that it turns in place; at
      // gNow = 12.25 it stands at a quarter turn.
      cairo_translate(cr, 32, y + 20);
      cairo_rotate(cr, 2 * M_PI * std::fmod(gNow, 1.0));
      drawImage(cr, *icon, -12, -12, 24, 24);
      cairo_restore(cr);
    } else {
      drawImage(cr, *icon, 20, y + 8, 24, 24);
    }
  } else if (inView || !hasIconSource(it)) {  // a missing icon leaves the glyph square
    std::string g = it.glyph ? *it.glyph : (it.cmd && it.cmd->glyph ? *it.cmd->glyph : "✦");
    drawGlyph(cr, dark, g, y);
  }
  double limit;
  const double cy = y + h / 2;
  Binding* b = nullptr;
  if (Text target = r.hotkeyTarget(it)) b = ksBindingFor(*target);
  if (b && b->key != kNoKey) {
    double right = kRight;
    // Caps are laid from the right edge leftwards, last one first. Two caps of 20 points take
    // right from 726 to 702 to 678, which leaves the title 678 - 56 = 622 points.
    std::vector<std::string> caps = ksComboCaps(comboString(b->key, b->mods, true), false);
    for (size_t i = caps.size(); i-- > 0;) {
      right -= drawCap(cr, dark, caps[i], right, cy) + 4;
    }
    limit = right;  // 4 points before the leftmost cap
  } else {
    Label t(typeLabel(it), Colour{Role::tertiary}, 13);
    t.drawMid(cr, dark, kRight - t.width(), cy);
    limit = kRight - t.width() - 12;
  }
  // The clamp to 0 matters: Label takes a negative maximum width as no limit, so a long title
  // would run over the caps.
  Label title(it.title, Colour{Role::label}, 14, kRegular, std::max(limit - 56, 0.0));
  title.drawMid(cr, dark, 56, cy);
  if (it.sub && !it.sub->empty()) {
    double x = 56 + title.width() + 10;
    // A title that uses up its space puts x past the limit, and the subtitle is left out.
    if (x < limit)
      Label(*it.sub, Colour{Role::secondary}, 13, kRegular, limit - x).drawMid(cr, dark, x, cy);
  }
}

// Two 311-point columns, 32 to 343 and 407 to 718, lie evenly about the circle at x = 375. The
// divider goes first so that the filled circle covers its middle, behind the arrow.
void drawCard(cairo_t* cr, const Item& it, double y, bool selected, bool dark) {
  setColour(cr, ksColour(Role::label, dark, 0.10));
  cairo_rectangle(cr, 374, y + 14, 1, 76);
  cairo_fill(cr);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 375, y + 52, 14, 0, 2 * M_PI);
  setColour(cr, ksColour(selected ? Role::controlBg : Role::windowBg, dark));
  cairo_fill_preserve(cr);
  setColour(cr, ksColour(Role::label, dark, 0.15));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  Label("→", Colour{Role::secondary}, 14).drawCentred(cr, dark, 361, y + 38, 28, 28);
  auto big = [&](const Text& s, double x) {
    if (s)
      Label(*s, Colour{Role::label}, 22, kMedium, 311).drawCentred(cr, dark, x, y + 26, 311, 30);
  };
  auto small = [&](const Text& s, double x) {
    if (s)
      Label(*s, Colour{Role::secondary}, 12, kRegular, 311)
          .drawCentred(cr, dark, x, y + 62, 311, 30);
  };
  big(it.lhs, 32);
  big(it.title, 407);
  small(it.lhsCap, 32);
  // The record hint is swapped for its on-screen wording only here; the item keeps the original
  // text.
  small(it.sub && *it.sub == kRecordHint ? Text(kRecordHintOnScreen) : it.sub, 407);
}

void drawSpinner(cairo_t* cr, bool dark, double cx, double cy) {
  setColour(cr, ksColour(Role::secondary, dark));
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_sub_path(cr);
  const double turn = 2 * M_PI * std::fmod(gNow, 0.85) / 0.85;  // a turn clockwise in 0.85 s
  // Three quarters of a circle whose start angle follows the clock, so each frame needs no state
  // from the one before.
  cairo_arc(cr, cx, cy, 6, turn, turn + 3 * M_PI / 2);
  cairo_stroke(cr);
}

}  // namespace

// Works in list coordinates, which the caller has translated and clipped. Rows wholly outside are
// skipped, and so ask for no icons, but their heights still add to y to keep later rows in place.
void drawList(cairo_t* cr, const R& r, bool dark) {
  double y = 6 - r.off;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    const Item& it = r.rows[i];
    double h = rowHeight(it.kind);
    if (y + h > 0 && y < kListHeight) {
      bool selected = static_cast<int32_t>(i) == r.sel;
      if (selected) fillRounded(cr, 8, y, 734, h, 8, ksColour(Role::label, dark, 0.08));
      if (it.kind == kHeader) {
        Label(it.title, Colour{Role::secondary}, 12, kMedium).draw(cr, dark, 20, y + 11);
      } else if (it.kind == kAnswer || it.kind == kNotice) {
        drawCard(cr, it, y, selected, dark);
      } else {
        drawPlainRow(cr, r, it, y, dark);
      }
    }
    y += h;
  }
}

void drawTextView(cairo_t* cr, const R& r, bool dark) {
  const TextDoc* doc = r.doc ? r.doc->textDoc() : nullptr;
  if (doc) {
    doc->drawAt(cr, r.off, kListHeight, dark, gNow);
    for (const TBlock& b : doc->blocks) {
      // Keeps the earliest end still ahead, with 0 meaning none yet: at gNow = 10, ends of 9, 12
      // and 11 give 11. scheduleFrame uses it to redraw once that mark is due to go.
      if (b.flash > gNow && (gFlashEnd == 0 || b.flash < gFlashEnd)) gFlashEnd = b.flash;
    }
    for (const auto& [img, rect] : doc->imagesAt(r.off, kListHeight)) {
      if (!img) continue;
      cairo_save(cr);
      roundedRect(cr, rect.x, rect.y, rect.w, rect.h, 8);
      cairo_clip(cr);
      drawImage(cr, *img, rect.x, rect.y, rect.w, rect.h);
      cairo_restore(cr);
    }
  }
  if (r.view && r.view->busy && r.doc) {
    double top = r.spinnerTop();
    if (r.view->busyNote && !r.view->busyNote->empty()) {
      Label(*r.view->busyNote, Colour{Role::secondary}, 13, kRegular, 677)
          .draw(cr, dark, 49, top - 1);
    }
    // The spinner is drawn only when its 16-point box fits wholly in view; otherwise it leaves
    // gMoving alone, so a spinner scrolled away does not keep frames running.
    if (top >= 0 && kListHeight >= top + 16) {
      drawSpinner(cr, dark, 32, top + 8);
      gMoving = true;
    }
  }
}

}  // namespace paint
