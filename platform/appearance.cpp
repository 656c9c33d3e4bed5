/*
 * Answers from the desktop are kept in optionals, so repeated questions cost nothing until a
 * change signal empties them. dark() and reduceMotion() call watch() on a miss, which connects to
 * the session bus and the GNOME settings one time and leaves null pointers where either is absent.
 * The readers above turn null or failure into nullopt, which lets dark() step from one source to
 * the next.
 */
#include "platform/appearance.h"

#include <cstdlib>

namespace {

// The desktop portal's colour scheme: 1 prefers dark, 2 prefers light, 0 no preference.
std::optional<uint32_t> portalColorScheme(GDBusConnection* bus) {
  if (!bus) return std::nullopt;
  GError* err = nullptr;
  // Blocks the caller for at most 500 ms; an error or timeout becomes nullopt, and dark() then
  // tries the GTK theme.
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
    // The getter returns a new reference, so the outer variant is released before stepping inward
    // and v owns exactly one reference for the final unref.
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  if (v) g_variant_unref(v);
  g_variant_unref(res);
  return out;
}

// Booleans come back as "true" or "false"; a null settings object or another value type gives
// nullopt.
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
  // The subscription carries `this`, so it ends before the bus reference goes; id 0 means none was
  // made.
  if (bus_ && portalSub_) g_dbus_connection_signal_unsubscribe(bus_, portalSub_);
  if (bus_) g_object_unref(bus_);
  if (iface_) g_object_unref(iface_);
}

// Opens the session bus and the desktop settings once, and forgets the answers whenever
// either reports a change.
void DesktopAppearance::watch() {
  if (watching_) return;
  // Set before connecting, so a failed attempt is not repeated on every question.
  watching_ = true;
  GError* err = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  g_clear_error(&err);
  auto forget = [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                   gpointer self) {
    auto* a = static_cast<DesktopAppearance*>(self);
    // Emptied before onChange runs, so a listener that asks dark() at once gets a new reading.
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
      // GLib aborts the program on an uninstalled schema or an unknown key, hence both lookups
      // before g_settings_new.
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
    // Any portal answer ends the search: 0 and 2 both give false without asking the theme.
    dark_ = *scheme == 1;
  } else if (auto theme = interfaceString(iface_, "gtk-theme")) {
    // "Adwaita-dark" has 12 characters, so the comparison starts at 7; the size test keeps shorter
    // names from wrapping the subtraction.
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
  // Without the setting, motion stays on.
  reduceMotion_ = v && *v == "false";
  return *reduceMotion_;
}

std::string DesktopAppearance::iconTheme() {
  if (!iconTheme_) {
    auto t = desktopIconTheme();
    iconTheme_ = t ? *t : AppearanceService::iconTheme();
  }
  return *iconTheme_;
}
