// The launcher panel's drawing pass. Everything is drawn in points with a top-left origin into
// one ARGB32 image surface scaled by the backing scale: background, query field, list or text
// view, footer, then the icons, pictures, spinner and caret on top.
#include "launcher/draw/panel.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <unordered_set>

#include "calc/answer.h"
#include "core/combo.h"
#include "core/files.h"
#include "launcher/draw/icons.h"
#include "launcher/filemode.h"
#include "launcher/launcher.h"
#include "markdown/markdown.h"
#include "markdown/text.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

namespace {

// Frames in panel points, top-left origin.
constexpr double kFieldX = 20, kFieldY = 15, kFieldW = 710, kFieldH = 26;
constexpr double kListY = 56;
constexpr double kFooterY = 434, kFooterH = 40;
constexpr double kRight = 726;

// The image of the last pass.
cairo_surface_t* gLastPass = nullptr;

// Animation: the time the frame is drawn for and when the caret's blinking restarted (seconds
// of the monotonic clock), and what the frame showed that moves.
double gNow = 0;
double gBlinkStart = 0;
bool gMoving = false;  // the busy spinner or a spinning row icon
bool gCaretShown = false;
double gFlashEnd = 0;  // when the earliest copy check mark in view goes (0: none shows)

constexpr double kBlinkDelay = 0.5;
constexpr double kBlinkHalf = 0.53;

double monotonicSeconds() {
  return static_cast<double>(ksMonotonicNs()) / 1e9;
}

void setColour(cairo_t* cr, Rgba c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void fillRounded(cairo_t* cr, double x, double y, double w, double h, double r, Rgba c) {
  setColour(cr, c);
  roundedRect(cr, x, y, w, h, r);
  cairo_fill(cr);
}

// Runs `draw` clipped to each 12.5-point corner square of the panel in turn.
template <typename F>
void forEachCorner(cairo_t* cr, F draw) {
  const double c = 12.5;
  for (auto [x, y] :
       {std::pair{0.0, 0.0}, {kPanelW - c, 0.0}, {0.0, kPanelH - c}, {kPanelW - c, kPanelH - c}}) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, c, c);
    cairo_clip(cr);
    draw();
    cairo_restore(cr);
  }
}

// One line of text in one style, laid out once for measuring and drawing.
struct Label {
  StyledText st;
  TextBox box;
  Label(const std::string& s, Colour c, double size, int weight = kRegular, double maxWidth = -1) {
    TRun run;
    run.text = s;
    run.colour = c;
    run.size = size;
    run.weight = weight;
    st.runs.push_back(std::move(run));
    st.lineSpacing = 0;
    box = makeBox(st, -1);
    if (maxWidth >= 0 && box.layout) {
      pango_layout_set_width(box.layout.get(), static_cast<int>(maxWidth * PANGO_SCALE));
      pango_layout_set_ellipsize(box.layout.get(), PANGO_ELLIPSIZE_END);
    }
  }
  double width() const { return box.layout ? boxWidth(box) : 0; }
  double height() const { return box.layout ? boxHeight(box) : 0; }
  void draw(cairo_t* cr, bool dark, double x, double y) const {
    if (box.layout) showBox(cr, box, st, dark, x, y);
  }
  // Centred vertically on cy.
  void drawMid(cairo_t* cr, bool dark, double x, double cy) const {
    draw(cr, dark, x, cy - height() / 2);
  }
  // Centred in a rectangle.
  void drawCentred(cairo_t* cr, bool dark, double x, double y, double w, double h) const {
    draw(cr, dark, x + (w - std::min(width(), w)) / 2, y + (h - height()) / 2);
  }
};

void drawImage(cairo_t* cr, const Image& img, double x, double y, double w, double h) {
  if (img.width <= 0 || img.height <= 0) return;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(img.pixels.data())),
      CAIRO_FORMAT_ARGB32, img.width, img.height, img.width * 4);
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / img.width, h / img.height);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(s);
}

// A key cap whose right edge is at `right`, vertically centred on cy; returns its width.
double drawCap(cairo_t* cr, bool dark, const std::string& text, double right, double cy) {
  Label l(text, Colour{Role::secondary}, 11, kMedium);
  double w = std::max(l.width() + 10, 20.0);
  fillRounded(cr, right - w, cy - 10, w, 20, 5, ksColour(Role::label, dark, 0.08));
  l.drawCentred(cr, dark, right - w, cy - 10, w, 20);
  return w;
}

// ---- background ----

void drawChrome(cairo_t* cr, bool dark) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);  // replaces the previous pass
  setColour(cr, ksColour(Role::windowBg, dark));
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // The rounded rectangle (inset 0.5, radius 12) is filled with the colour just painted; its
  // 1-point outline is drawn as four straight edges and four corner arcs, each composited only
  // where it lies.
  const Rgba edge = ksColour(Role::label, dark, 0.12);
  setColour(cr, edge);
  cairo_rectangle(cr, 12.5, 0, kPanelW - 25, 1);
  cairo_rectangle(cr, 12.5, kPanelH - 1, kPanelW - 25, 1);
  cairo_rectangle(cr, 0, 12.5, 1, kPanelH - 25);
  cairo_rectangle(cr, kPanelW - 1, 12.5, 1, kPanelH - 25);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  forEachCorner(cr, [&] {
    roundedRect(cr, 0.5, 0.5, kPanelW - 1, kPanelH - 1, 12);
    cairo_stroke(cr);
  });
  setColour(cr, ksColour(Role::separator, dark));
  for (double y : {kListY - 0.5, kFooterY - 0.5}) {
    cairo_rectangle(cr, 0, y, kPanelW, 1);
    cairo_fill(cr);
  }
  cairo_save(cr);
  cairo_rectangle(cr, 0, kFooterY, kPanelW, kFooterH);
  cairo_clip(cr);
  fillRounded(cr, 0.5, kPanelH - 52.5, 749, 52, 12, ksColour(Role::label, dark, 0.03));
  cairo_restore(cr);
}

// ---- query field ----

double textWidth(const std::u16string& s, size_t upTo) {
  if (upTo == 0) return 0;
  return Label(ksToU8(s.substr(0, std::min(upTo, s.size()))), Colour{}, 18).width();
}

// The display text as UTF-16, and the caret's x offset.
std::u16string displayU16(const R& r) {
  return ksToU16(r.field.displayText());
}

double caretX(const R& r) {
  std::u16string d = displayU16(r);
  size_t loc = static_cast<size_t>(std::min<int64_t>(r.field.sel.loc, r.field.text.size()));
  size_t upTo = loc + (r.field.marked ? r.field.marked->size() : 0);
  return textWidth(d, upTo);
}

void drawField(cairo_t* cr, const R& r, bool dark) {
  cairo_save(cr);
  cairo_rectangle(cr, kFieldX, kFieldY, kFieldW, kFieldH);
  cairo_clip(cr);
  cairo_translate(cr, kFieldX, kFieldY);
  std::u16string d = displayU16(r);
  if (d.empty()) {
    Label(r.placeholder, Colour{Role::placeholder}, 18).draw(cr, dark, 0, 1);
  }
  size_t loc = static_cast<size_t>(std::min<int64_t>(r.field.sel.loc, r.field.text.size()));
  if (r.field.sel.len > 0 && !r.field.marked) {
    double a = textWidth(d, loc), b = textWidth(d, loc + static_cast<size_t>(r.field.sel.len));
    setColour(cr, ksColour(Role::selectedTextBg, dark));
    cairo_rectangle(cr, a, 2, b - a, 22);
    cairo_fill(cr);
  }
  if (!d.empty()) Label(ksToU8(d), Colour{Role::label}, 18).draw(cr, dark, 0, 1);
  if (r.field.marked) {
    double a = textWidth(d, loc), b = textWidth(d, loc + r.field.marked->size());
    setColour(cr, ksColour(Role::label, dark));
    cairo_rectangle(cr, a, 24, b - a, 1);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// ---- list ----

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

ImageP rowIcon(const Item& it) {
  if (it.cmd) {
    if (it.cmd->icon) return it.cmd->icon;
    if (it.cmd->visibleIcon) {
      if (ImageP i = it.cmd->visibleIcon()) return i;
    }
  }
  if (it.app && !it.app->icon && !gNoIcon.count(it.app->path)) {
    it.app->icon = it.app->file ? ksFileIcon(it.app->path) : ksAppIcon(it.app->path);
    if (!it.app->icon) gNoIcon.insert(it.app->path);
  }
  return it.app ? it.app->icon : nullptr;
}

bool hasIconSource(const Item& it) {
  return (it.cmd && (it.cmd->icon || it.cmd->visibleIcon)) || it.app;
}

void drawGlyph(cairo_t* cr, bool dark, const std::string& glyph, double y) {
  fillRounded(cr, 21, y + 9, 22, 22, 6, ksColour(Role::accent, dark));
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
  cairo_push_group(cr);
  l.drawCentred(cr, false, 20, y + 11, 24, 18);
  cairo_pattern_t* p = cairo_pop_group(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_mask(cr, p);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
}

void drawPlainRow(cairo_t* cr, const R& r, const Item& it, double y, bool dark) {
  double h = rowHeight(it.kind);
  bool inView = y + 8 >= 0 && y + 32 <= kListHeight;
  ImageP icon = inView && hasIconSource(it) ? rowIcon(it) : nullptr;
  if (icon) {
    if (it.cmd && it.cmd->spinning && !ksPlatform().appearance->reduceMotion()) {
      gMoving = true;  // a full turn clockwise per second
      cairo_save(cr);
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
    std::vector<std::string> caps = ksComboCaps(comboString(b->key, b->mods, true));
    for (size_t i = caps.size(); i-- > 0;) {
      right -= drawCap(cr, dark, caps[i], right, cy) + 4;
    }
    limit = right;  // 4 points before the leftmost cap
  } else {
    Label t(typeLabel(it), Colour{Role::tertiary}, 13);
    t.drawMid(cr, dark, kRight - t.width(), cy);
    limit = kRight - t.width() - 12;
  }
  Label title(it.title, Colour{Role::label}, 14, kRegular, std::max(limit - 56, 0.0));
  title.drawMid(cr, dark, 56, cy);
  if (it.sub && !it.sub->empty()) {
    double x = 56 + title.width() + 10;
    if (x < limit)
      Label(*it.sub, Colour{Role::secondary}, 13, kRegular, limit - x).drawMid(cr, dark, x, cy);
  }
}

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
  small(it.sub, 407);
}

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

void drawSpinner(cairo_t* cr, bool dark, double cx, double cy) {
  setColour(cr, ksColour(Role::secondary, dark));
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_sub_path(cr);
  const double turn = 2 * M_PI * std::fmod(gNow, 0.85) / 0.85;  // a turn clockwise in 0.85 s
  cairo_arc(cr, cx, cy, 6, turn, turn + 3 * M_PI / 2);
  cairo_stroke(cr);
}

void drawTextView(cairo_t* cr, const R& r, bool dark) {
  const TextDoc* doc = r.doc ? r.doc->textDoc() : nullptr;
  if (doc) {
    doc->drawAt(cr, r.off, kListHeight, dark, gNow);
    for (const TBlock& b : doc->blocks) {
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
    if (top >= 0 && kListHeight >= top + 16) {
      drawSpinner(cr, dark, 32, top + 8);
      gMoving = true;
    }
  }
}

// ---- footer ----

void drawFooter(cairo_t* cr, const R& r, bool dark) {
  FooterPlan plan = ksFooterPlan(r);
  const double cy = kFooterY + kFooterH / 2;
  if (!plan.status.empty()) {
    Label(plan.status, Colour{Role::secondary}, 12, kRegular, 300).drawMid(cr, dark, 40, cy);
  }
  double x = 736;
  for (size_t g = 0; g < plan.right.size(); ++g) {
    const FooterGroup& grp = plan.right[g];
    Label l(grp.label, Colour{grp.primary ? Role::label : Role::secondary}, 12,
            grp.primary ? kMedium : kRegular);
    l.drawMid(cr, dark, x - l.width(), cy);
    x -= l.width() + 6;
    for (size_t i = grp.caps.size(); i-- > 0;) {
      x -= drawCap(cr, dark, grp.caps[i], x, cy) + (i > 0 ? 3 : 0);
    }
    if (grp.separator) {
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

void drawLogo(cairo_t* cr) {
  const double x = 16, y = kPanelH - 28;
  cairo_save(cr);
  roundedRect(cr, x, y, 16, 16, 4);
  cairo_clip(cr);
  cairo_pattern_t* g = cairo_pattern_create_linear(x, y, x + 16, y + 16);
  Rgba p = ksColour(Role::pink, false), o = ksColour(Role::orange, false);
  cairo_pattern_add_color_stop_rgba(g, 0, p.r, p.g, p.b, p.a);
  cairo_pattern_add_color_stop_rgba(g, 1, o.r, o.g, o.b, o.a);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  Label k("k", Colour{Role::windowBg}, 11, kHeavy);
  cairo_push_group(cr);
  k.drawCentred(cr, false, x, y, 16, 16);
  cairo_pattern_t* m = cairo_pop_group(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_mask(cr, m);
  cairo_pattern_destroy(m);
  cairo_restore(cr);
}

void drawCaret(cairo_t* cr, const R& r, bool dark) {
  if (r.recording || r.field.sel.len > 0) return;
  gCaretShown = true;
  if (!ksCaretVisibleAt(gNow - gBlinkStart)) return;
  fillRounded(cr, kFieldX + caretX(r), kFieldY + 2, 2, 22, 1, ksColour(Role::accent, dark));
}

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

bool ksCaretVisibleAt(double since) {
  if (since < kBlinkDelay) return true;
  return static_cast<long long>((since - kBlinkDelay) / kBlinkHalf) % 2 == 0;
}

std::vector<std::string> ksComboCaps(const std::string& combo) {
  static const char* const kMods[] = {"⌃", "⌥", "⇧", "⌘"};
  std::vector<std::string> caps;
  size_t i = 0;
  for (;;) {
    bool found = false;
    for (const char* m : kMods) {
      size_t n = std::char_traits<char>::length(m);
      if (combo.compare(i, n, m) == 0) {
        caps.emplace_back(m);
        i += n;
        found = true;
        break;
      }
    }
    if (!found) break;
  }
  if (i < combo.size()) caps.push_back(combo.substr(i));
  return caps;
}

FooterPlan ksFooterPlan(const R& r) {
  FooterPlan p;
  FileSearch& files = *gFileSearch();
  const Item* cur =
      r.sel >= 0 && r.sel < static_cast<int32_t>(r.rows.size()) ? &r.rows[r.sel] : nullptr;
  if (r.recording) {
    p.status = "Recording hotkey…";
  } else if (ksRatesFetching()) {
    p.status = "Updating exchange rates…";
  } else if (r.fileMode && files.searching()) {
    bool any = false;
    for (const Item& it : r.rows) any = any || it.kind != kHeader;
    p.status = r.dig ? (any ? "Searching by meaning…" : "Searching…") : "Searching files…";
  } else if (r.view && r.view->hint) {
    p.status = *r.view->hint;
  } else if (r.fileMode) {
    p.status = r.dig                     ? "⇥  Locate"
               : files.digupHasFolders() ? "⇥  DigUp"
                                         : "⇥  Search inside files with DigUp";
  }
  if (r.recording) {
    p.right.push_back({{"esc"}, "Cancel", false, false});
    p.right.push_back({{"⌫"}, "Remove Hotkey", false, false});
    return p;
  }
  if (r.view && r.view->text) {
    const View& v = *r.view;
    bool verbs = v.verb || v.altVerb;
    for (size_t i = v.more.size(); i-- > 0;) {
      if (v.more[i].size() < 2) continue;
      p.right.push_back({ksComboCaps(v.more[i][0]), v.more[i][1], false, verbs || i > 0});
    }
    if (v.altVerb) p.right.push_back({{"⌘", "↩"}, *v.altVerb, false, true});
    if (v.verb) p.right.push_back({{"↩"}, *v.verb, true, false});
    return p;
  }
  if (!cur) return p;
  if (r.hotkeyTarget(*cur)) {
    Binding* b = ksBindingFor(*r.hotkeyTarget(*cur));
    p.right.push_back(
        {{"⌘", "K"}, b && b->key != kNoKey ? "Change Hotkey" : "Set Hotkey", false, true});
  }
  if (cur->kind == kFile || (cur->cmd && cur->cmd->altVerb)) {
    p.right.push_back({{"⌘", "↩"},
                       cur->kind == kFile && !(cur->cmd && cur->cmd->altVerb)
                           ? "Show in File Manager"
                           : *cur->cmd->altVerb,
                       false,
                       true});
  }
  if (Text verb = selectedVerb(*cur)) p.right.push_back({{"↩"}, *verb, true, false});
  if (!p.right.empty()) p.right.back().separator = false;
  return p;
}

namespace {

void drawInto(cairo_surface_t* s, R& r, double scale, bool dark) {
  gMoving = false;
  gCaretShown = false;
  gFlashEnd = 0;
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  drawChrome(cr, dark);
  drawField(cr, r, dark);
  cairo_save(cr);
  cairo_rectangle(cr, 0, kListY, kPanelW, kListHeight);
  cairo_clip(cr);
  cairo_translate(cr, 0, kListY);
  if (r.view && r.view->text) {
    drawTextView(cr, r, dark);
  } else {
    drawList(cr, r, dark);
  }
  cairo_restore(cr);
  cairo_save(cr);
  cairo_rectangle(cr, 0, kFooterY, kPanelW, kFooterH);
  cairo_clip(cr);
  drawFooter(cr, r, dark);
  cairo_restore(cr);
  drawLogo(cr);
  drawCaret(cr, r, dark);
  // The rounded corners clip everything: clear what lies outside them.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  forEachCorner(cr, [&] {
    cairo_rectangle(cr, 0, 0, kPanelW, kPanelH);
    roundedRect(cr, 0, 0, kPanelW, kPanelH, 12);
    cairo_fill(cr);
  });
  cairo_destroy(cr);
  cairo_surface_flush(s);
}

cairo_surface_t* newSurface(double scale) {
  int w = static_cast<int>(std::lround(kPanelW * scale));
  int h = static_cast<int>(std::lround(kPanelH * scale));
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
}

}  // namespace

cairo_surface_t* ksDrawPanel(R& r, double scale, bool dark) {
  if (!(scale > 0)) scale = 1;
  cairo_surface_t* s = newSurface(scale);
  gNow = gBlinkStart = monotonicSeconds();
  drawInto(s, r, scale, dark);
  return s;
}

cairo_surface_t* ksPanelPass(R& r, double scale, bool dark) {
  if (!(scale > 0)) scale = 1;
  // The surface is kept from pass to pass and made anew when the pixel size changes.
  if (!gLastPass ||
      cairo_image_surface_get_width(gLastPass) != static_cast<int>(std::lround(kPanelW * scale))) {
    if (gLastPass) cairo_surface_destroy(gLastPass);
    gLastPass = newSurface(scale);
  }
  gNow = gBlinkStart = monotonicSeconds();
  drawInto(gLastPass, r, scale, dark);
  return gLastPass;
}

namespace {

uint32_t gFrameGen = 0;

void present(PanelService& panel) {
  Image img;
  img.width = cairo_image_surface_get_width(gLastPass);
  img.height = cairo_image_surface_get_height(gLastPass);
  img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
  const unsigned char* data = cairo_image_surface_get_data(gLastPass);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(gLastPass));
  const size_t rowBytes = static_cast<size_t>(img.width) * 4;
  for (size_t y = 0; y < static_cast<size_t>(img.height); ++y) {
    std::memcpy(&img.pixels[y * static_cast<size_t>(img.width)], data + y * stride, rowBytes);
  }
  panel.present(img);
}

// While the panel is on screen, frames follow the spinner and spinning icons (30 a second)
// and the caret's blinking; a pass or a newer frame supersedes a scheduled one.
void scheduleFrame() {
  uint32_t g = ++gFrameGen;
  if (!ksPlatform().panel->onScreen() || !gR || !gR->shown) return;
  double delay;
  if (gMoving) {
    delay = 1.0 / 30;
  } else if (gCaretShown) {
    double since = gNow - gBlinkStart;
    double next =
        since < kBlinkDelay + kBlinkHalf
            ? kBlinkDelay + kBlinkHalf
            : kBlinkDelay + kBlinkHalf * (std::floor((since - kBlinkDelay) / kBlinkHalf) + 1);
    delay = std::max(next - since, 0.01);
  } else {
    delay = -1;
  }
  if (gFlashEnd > 0 && (delay < 0 || gFlashEnd - gNow < delay)) delay = gFlashEnd - gNow + 0.01;
  if (delay < 0) return;
  ksAfter(delay, [g] {
    if (g != gFrameGen || !gR || !gR->shown || !gLastPass) return;
    PanelService& panel = *ksPlatform().panel;
    gNow = monotonicSeconds();
    drawInto(gLastPass, *gR, panel.scale(), ksPlatform().appearance->dark());
    present(panel);
    scheduleFrame();
  });
}

void drawPass(R& r) {
  PanelService& panel = *ksPlatform().panel;
  ksPanelPass(r, panel.scale(), ksPlatform().appearance->dark());
  if (!panel.onScreen()) return;
  present(panel);
  scheduleFrame();
}

}  // namespace

void ksInstallPanelDrawing() {
  gDrawPass = drawPass;
  // Called right after a fresh pass.
  gWritePanelImage = [](R& r, const std::string& path) {
    if (!gLastPass) drawPass(r);
    std::string png;
    cairo_surface_write_to_png_stream(
        gLastPass,
        [](void* out, const unsigned char* data, unsigned int n) {
          static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), n);
          return CAIRO_STATUS_SUCCESS;
        },
        &png);
    ksWriteFileAtomic(path, png);  // readers never see half an image
  };
}
