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
  if (rects.empty()) {
    rects.push_back({0, 0, static_cast<double>(x_.screen->width_in_pixels), rootH});
  }
  // The work area (space not taken by panels and docks) of the current desktop.
  auto wa = ksX11Cardinals(x_, x_.root, x_.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL);
  auto cur = ksX11Cardinals(x_, x_.root, x_.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
  size_t desk = cur.empty() ? 0 : cur[0];
  std::optional<KsRect> work;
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
      if (x1 > x0 && y1 > y0) vis = {x0, y0, x1 - x0, y1 - y0};
    }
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
  std::pair<double, double> p{
      r->root_x / scale_, (static_cast<double>(x_.screen->height_in_pixels) - r->root_y) / scale_};
  free(r);
  return p;
}

namespace {

// The desktop portal's colour scheme: 1 prefers dark, 2 prefers light, 0 no preference.
std::optional<uint32_t> portalColorScheme(GDBusConnection* bus) {
  if (!bus) return std::nullopt;
  GError* err = nullptr;
  GVariant* res = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &err);
  if (!res) {
    g_clear_error(&err);
    return std::nullopt;
  }
  std::optional<uint32_t> out;
  GVariant* v = nullptr;
  g_variant_get(res, "(v)", &v);
  // The value may come wrapped in a further variant.
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  if (v) g_variant_unref(v);
  g_variant_unref(res);
  return out;
}

std::optional<std::string> interfaceString(GSettings* s, const char* key) {
  if (!s) return std::nullopt;
  GVariant* v = g_settings_get_value(s, key);
  std::optional<std::string> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(v, nullptr);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
    out = g_variant_get_boolean(v) ? "true" : "false";
  }
  g_variant_unref(v);
  return out;
}

}  // namespace

DesktopAppearance::~DesktopAppearance() {
  if (bus_ && portalSub_) g_dbus_connection_signal_unsubscribe(bus_, portalSub_);
  if (bus_) g_object_unref(bus_);
  if (iface_) g_object_unref(iface_);
}

// Opens the session bus and the desktop settings once, and forgets the answers whenever
// either reports a change.
void DesktopAppearance::watch() {
  if (watching_) return;
  watching_ = true;
  GError* err = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  g_clear_error(&err);
  auto forget = [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                   gpointer self) {
    auto* a = static_cast<DesktopAppearance*>(self);
    a->dark_.reset();
    if (a->onChange) a->onChange();
  };
  if (bus_) {
    portalSub_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        "/org/freedesktop/portal/desktop", "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
        forget, this, nullptr);
  }
  if (GSettingsSchemaSource* src = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema =
            g_settings_schema_source_lookup(src, "org.gnome.desktop.interface", TRUE)) {
      if (g_settings_schema_has_key(schema, "gtk-theme") &&
          g_settings_schema_has_key(schema, "enable-animations")) {
        iface_ = g_settings_new("org.gnome.desktop.interface");
        g_signal_connect(iface_, "changed", G_CALLBACK(+[](GSettings*, char*, gpointer self) {
                           auto* a = static_cast<DesktopAppearance*>(self);
                           a->dark_.reset();
                           a->reduceMotion_.reset();
                           a->iconTheme_.reset();
                           if (a->onChange) a->onChange();
                         }),
                         this);
      }
      g_settings_schema_unref(schema);
    }
  }
}

bool DesktopAppearance::dark() {
  if (dark_) return *dark_;
  watch();
  if (auto scheme = portalColorScheme(bus_)) {
    dark_ = *scheme == 1;
  } else if (auto theme = interfaceString(iface_, "gtk-theme")) {
    dark_ = theme->size() >= 5 && theme->compare(theme->size() - 5, 5, "-dark") == 0;
  } else if (const char* t = std::getenv("GTK_THEME")) {
    dark_ = std::string(t).find("dark") != std::string::npos;
  } else {
    dark_ = false;
  }
  return *dark_;
}

bool DesktopAppearance::reduceMotion() {
  if (reduceMotion_) return *reduceMotion_;
  watch();
  auto v = interfaceString(iface_, "enable-animations");
  reduceMotion_ = v && *v == "false";
  return *reduceMotion_;
}

std::string DesktopAppearance::iconTheme() {
  if (!iconTheme_) {
    auto t = ksX11Setting(x_, "Net/IconThemeName");
    iconTheme_ = t ? *t : AppearanceService::iconTheme();
  }
  return *iconTheme_;
}
