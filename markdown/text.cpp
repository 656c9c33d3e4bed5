/*
 * Turns styled texts into Pango layouts, measures and draws them, and finds the link under a
 * point. `makeBox` joins the runs into one string and attaches fonts and colours by byte range, so
 * byte offsets tie a layout back to its runs. Drawing and link lookup therefore need the same
 * styled text the box was made from. A box starts with the light colours, and `showBox` recolours
 * it in place when the other appearance is asked for. The text context and the font descriptions
 * are made on first use, kept for the whole process and not guarded by locks.
 */
#include "markdown/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <map>
#include <tuple>

namespace {

// One context for every measurement: metrics are not hinted, so a text measures the same at
// every backing scale and draws exactly where it was measured.
PangoContext* textContext() {
  // The initialiser runs once, on the first call. The context keeps its own copy of the font
  // options, so they can be destroyed at once.
  static PangoContext* ctx = [] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(c, fo);
    cairo_font_options_destroy(fo);
    return c;
  }();
  return ctx;
}

// The cache owns the descriptions and never drops them, so callers must not free or change the
// result.
const PangoFontDescription* fontFor(bool mono, double size, int weight, bool italic) {
  static std::map<std::tuple<bool, double, int, bool>, PangoFontDescription*> cache;
  auto key = std::make_tuple(mono, size, weight, italic);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family_static(d, mono ? "monospace" : "sans-serif");
  // An absolute size is in device units rather than points, so the screen's resolution setting
  // does not alter it.
  pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
  pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  cache.emplace(key, d);
  return d;
}

// Maps 0 to 1 onto Pango's 16-bit range, so 0.08 becomes 5243. Values outside that range would not
// fit the result.
guint16 channel(double v) {
  return static_cast<guint16>(std::lround(v * 65535));
}

void addColour(PangoAttrList* list, Rgba c, guint start, guint end, bool background) {
  PangoAttribute* a = background
                          ? pango_attr_background_new(channel(c.r), channel(c.g), channel(c.b))
                          : pango_attr_foreground_new(channel(c.r), channel(c.g), channel(c.b));
  a->start_index = start;
  a->end_index = end;
  pango_attr_list_insert(list, a);
  // Pango keeps opacity apart from colour, so a second attribute covers the same range. The list
  // owns the first one by now, which leaves `a` free for reuse.
  a = background ? pango_attr_background_alpha_new(channel(c.a))
                 : pango_attr_foreground_alpha_new(channel(c.a));
  a->start_index = start;
  a->end_index = end;
  pango_attr_list_insert(list, a);
}

PangoAttrList* attributes(const StyledText& t, bool dark) {
  PangoAttrList* list = pango_attr_list_new();
  guint pos = 0;
  for (const TRun& r : t.runs) {
    guint end = pos + static_cast<guint>(r.text.size());
    // An empty run covers no bytes and gets no attributes.
    if (end == pos) continue;
    bool code = r.flags & kCode;
    bool bold = r.flags & kBold;
    const PangoFontDescription* fd;
    // Code is set one unit smaller and never italic, and ignores the run's own weight. Other bold
    // text is at least semibold: 400 rises to 600, while a heading's 700 stays.
    if (code)
      fd = fontFor(true, r.size - 1, bold ? kSemibold : kRegular, false);
    else
      fd = fontFor(r.mono, r.size, bold ? std::max<int>(kSemibold, r.weight) : r.weight,
                   r.flags & kItalic);
    PangoAttribute* a = pango_attr_font_desc_new(fd);
    a->start_index = pos;
    a->end_index = end;
    pango_attr_list_insert(list, a);
    if (r.flags & kLink) {
      a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      a->start_index = pos;
      a->end_index = end;
      pango_attr_list_insert(list, a);
    }
    if (r.flags & kStrike) {
      a = pango_attr_strikethrough_new(TRUE);
      a->start_index = pos;
      a->end_index = end;
      pango_attr_list_insert(list, a);
    }
    addColour(list, ksColour(r.colour, dark), pos, end, false);
    if (code) addColour(list, ksColour(Role::label, dark, 0.08), pos, end, true);
    // Ranges are byte offsets into the joined string, so this has to advance by the same lengths
    // `chars` puts together.
    pos = end;
  }
  return list;
}

}  // namespace

TextBox makeBox(const StyledText& t, double width) {
  PangoLayout* lay = pango_layout_new(textContext());
  std::string text = t.chars();
  pango_layout_set_text(lay, text.data(), static_cast<int>(text.size()));
  // Light colours match the missing "ks-dark" mark that `showBox` reads on a new layout.
  PangoAttrList* attrs = attributes(t, false);
  pango_layout_set_attributes(lay, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_spacing(lay, static_cast<int>(std::lround(t.lineSpacing * PANGO_SCALE)));
  // The word mode also breaks inside a word that is too long for a line by itself.
  pango_layout_set_wrap(lay, t.wrapChars ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  if (t.centered) pango_layout_set_alignment(lay, PANGO_ALIGN_CENTER);
  pango_layout_set_width(lay, width < 0 ? -1 : static_cast<int>(std::lround(width * PANGO_SCALE)));
  TextBox b;
  // The box takes over the reference from `pango_layout_new`, and the layout is freed when its
  // last copy goes.
  b.layout.reset(lay, g_object_unref);
  b.width = width;
  return b;
}

double boxHeight(const TextBox& b) {
  // Pango gives an empty layout the height of one line, so the character count is checked to
  // return 0 instead.
  if (!b.layout || pango_layout_get_character_count(b.layout.get()) == 0) return 0;
  PangoRectangle logical;
  pango_layout_get_extents(b.layout.get(), nullptr, &logical);
  return std::ceil(static_cast<double>(logical.height) / PANGO_SCALE - 1e-6);
}

double boxWidth(const TextBox& b) {
  if (!b.layout) return 0;
  PangoRectangle logical;
  pango_layout_get_extents(b.layout.get(), nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

void showBox(cairo_t* cr, const TextBox& b, const StyledText& t, bool dark, double x, double y) {
  if (!b.layout) return;
  // The appearance the colours were set for travels with the layout, which documents share.
  bool isDark = g_object_get_data(G_OBJECT(b.layout.get()), "ks-dark") != nullptr;
  if (isDark != dark) {
    PangoAttrList* attrs = attributes(t, dark);
    pango_layout_set_attributes(b.layout.get(), attrs);
    pango_attr_list_unref(attrs);
    // The mark must change together with the colours, or another document sharing the layout would
    // draw it in the wrong ones.
    g_object_set_data(G_OBJECT(b.layout.get()), "ks-dark", dark ? GINT_TO_POINTER(1) : nullptr);
  }
  cairo_save(cr);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, b.layout.get());
  cairo_restore(cr);
}

std::optional<std::string> boxLinkAt(const TextBox& b, const StyledText& t, double x, double y) {
  if (!b.layout) return std::nullopt;
  int index = 0, trailing = 0;
  // Outside a line's text the nearest position of the line under the point counts (a point
  // right of a line's end is at its last character).
  pango_layout_xy_to_index(b.layout.get(), static_cast<int>(std::lround(x * PANGO_SCALE)),
                           static_cast<int>(std::lround(y * PANGO_SCALE)), &index, &trailing);
  // The insertion point nearest to x; the character before it is tried first.
  const char* text = pango_layout_get_text(b.layout.get());
  int len = static_cast<int>(strlen(text));
  int insertion = index;
  // `trailing` counts the characters from `index` to the edge nearest the point: 0 for the left
  // half, more for the right half. Stepping by whole characters keeps the offset on a UTF-8
  // boundary.
  for (int k = 0; k < trailing && insertion < len; ++k)
    insertion = static_cast<int>(g_utf8_next_char(text + insertion) - text);
  // Finds the run holding a byte by adding up run lengths, the same way the attribute ranges were
  // built. An empty target counts as no link.
  auto linkOf = [&](int byte) -> std::optional<std::string> {
    if (byte < 0 || byte >= len) return std::nullopt;
    int pos = 0;
    for (const TRun& r : t.runs) {
      int end = pos + static_cast<int>(r.text.size());
      if (byte >= pos && byte < end) {
        if (r.ksLink.empty()) return std::nullopt;
        return r.ksLink;
      }
      pos = end;
    }
    return std::nullopt;
  };
  if (insertion > 0) {
    int before = static_cast<int>(g_utf8_prev_char(text + insertion) - text);
    // Trying both neighbours of the insertion point extends a link by half a character at each
    // end. With link text "ab" in front of a space, the left half of the space has insertion 2,
    // and byte 1 still gives the link.
    if (auto l = linkOf(before)) return l;
  }
  return linkOf(insertion);
}
