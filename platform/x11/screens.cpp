/*
 * Reports monitors, the pointer position and the icon theme name from the X server. X measures in
 * pixels from the top left; the results are in points from the bottom left, so y is flipped
 * against the root window's height and everything is divided by the scale read at construction.
 */
#include "platform/x11/screens.h"

#include <gio/gio.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>

#include "platform/x11/panel.h"
#include "platform/x11/xsettings.h"

X11Screens::X11Screens(X11& x) : x_(x), scale_(ksX11Scale(x)) {}

std::vector<Screen> X11Screens::screens() {
  const double rootH = x_.screen->height_in_pixels;
  // Rectangles in X's top-left coordinates, primary monitor first.
  std::vector<KsRect> rects;
  if (x_.randrEvent) {
    auto* r = xcb_randr_get_monitors_reply(x_.c, xcb_randr_get_monitors(x_.c, x_.root, 1), nullptr);
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        KsRect k{static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                 static_cast<double>(it.data->width), static_cast<double>(it.data->height)};
        if (it.data->primary) {
          rects.insert(rects.begin(), k);
        } else {
          rects.push_back(k);
        }
      }
      free(r);
    }
  }
  // Without RandR, or when it yields no monitor, the whole root window counts as one screen.
  if (rects.empty()) {
    rects.push_back({0, 0, static_cast<double>(x_.screen->width_in_pixels), rootH});
  }
  // The work area (space not taken by panels and docks) of the current desktop.
  auto wa = ksX11Cardinals(x_, x_.root, x_.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL);
  auto cur = ksX11Cardinals(x_, x_.root, x_.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
  size_t desk = cur.empty() ? 0 : cur[0];
  std::optional<KsRect> work;
  // The property holds four numbers per desktop: desktop 1 reads entries 4 to 7 and needs at least
  // eight.
  if (wa.size() >= (desk + 1) * 4) {
    work = KsRect{static_cast<double>(wa[desk * 4]), static_cast<double>(wa[desk * 4 + 1]),
                  static_cast<double>(wa[desk * 4 + 2]), static_cast<double>(wa[desk * 4 + 3])};
  }
  std::vector<Screen> out;
  for (const KsRect& r : rects) {
    KsRect vis = r;
    if (work) {
      double x0 = std::max(r.x, work->x), y0 = std::max(r.y, work->y);
      double x1 = std::min(r.x + r.w, work->x + work->w);
      double y1 = std::min(r.y + r.h, work->y + work->h);
      // The work area is clipped to each monitor; one it doesn't overlap keeps its full rectangle.
      if (x1 > x0 && y1 > y0) vis = {x0, y0, x1 - x0, y1 - y0};
    }
    // The bottom edge, y + h, becomes the new origin. At scale 2 on a root 1080 high, a work area
    // with y 30 and height 1050 becomes y 0 and height 525.
    auto flip = [&](const KsRect& k) {
      return KsRect{k.x / scale_, (rootH - (k.y + k.h)) / scale_, k.w / scale_, k.h / scale_};
    };
    out.push_back({flip(r), flip(vis)});
  }
  return out;
}

std::optional<std::pair<double, double>> X11Screens::pointer() {
  auto* r = xcb_query_pointer_reply(x_.c, xcb_query_pointer(x_.c, x_.root), nullptr);
  if (!r) return std::nullopt;
  // A point has no height, so only its y is subtracted from the root's.
  std::pair<double, double> p{
      r->root_x / scale_, (static_cast<double>(x_.screen->height_in_pixels) - r->root_y) / scale_};
  free(r);
  return p;
}

std::optional<std::string> X11Appearance::desktopIconTheme() {
  return ksX11Setting(x_, "Net/IconThemeName");
}
