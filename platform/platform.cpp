#include "platform/platform.h"

#include <gio/gio.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/switches.h"
#include "platform/wayland/wayland.h"
#include "platform/x11/x11.h"

bool gCommandLineProcess = false;

namespace {

std::unique_ptr<Platform>& current() {
  static std::unique_ptr<Platform> p;
  return p;
}

}  // namespace

std::string ksChooseBackend(const std::optional<std::string>& forced, bool wayland, bool x11) {
  if (forced == "wayland" || forced == "x11") return *forced;
  // Where both are offered X11 (through XWayland) stays the choice for now: it has input
  // methods and window management everywhere, which the Wayland backend does not have yet.
  return wayland && !x11 ? "wayland" : "x11";
}

Platform& ksPlatform() {
  auto& p = current();
  if (!p) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool useWayland = ksChooseBackend(ksSwitches().backend, wayland && *wayland,
                                            display && *display) == "wayland";
    if (!ksSwitches().headless) {
      p = useWayland ? ksMakeWaylandPlatform() : ksMakeX11Platform();
      // A compositor the Wayland panel cannot appear on: through XWayland when it is there.
      if (!p && useWayland && display && *display) p = ksMakeX11Platform();
    }
    // A launcher told to use a display it cannot reach (the server ended, perhaps while the
    // process renewed itself) has nothing to show: it ends instead of running unseen.
    const char* wanted = useWayland ? wayland : display;
    if (!p && !gCommandLineProcess && !ksSwitches().headless && wanted && *wanted) {
      std::fprintf(stderr, "kestrun: cannot open display %s\n", wanted);
      std::fflush(nullptr);
      _exit(1);
    }
    if (!p) p = ksMakeHeadlessPlatform();
  }
  return *p;
}

void ksSetPlatform(std::unique_ptr<Platform> p) {
  current() = std::move(p);
}

void ksHandOverPasteboard() {
  auto& p = current();
  if (p && p->generalPasteboard) p->generalPasteboard()->handOver();
}

PasteboardP ksPasteboard() {
  if (const auto& name = ksSwitches().pasteboard) {
    return ksNamedPasteboard(*name);
  }
  auto& p = ksPlatform();
  return p.generalPasteboard ? p.generalPasteboard() : ksNamedPasteboard("general");
}

uint64_t ksMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

namespace {

void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

std::optional<std::string> gsettingsTheme() {
  GSettingsSchemaSource* src = g_settings_schema_source_get_default();
  if (!src) return std::nullopt;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(src, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  std::optional<std::string> out;
  if (g_settings_schema_has_key(schema, "icon-theme")) {
    // Without a settings daemon GLib announces its memory backend; that is no news to users.
    guint h = g_log_set_handler("GLib-GIO", G_LOG_LEVEL_MESSAGE, quiet, nullptr);
    GSettings* s = g_settings_new_full(schema, nullptr, nullptr);
    g_log_remove_handler("GLib-GIO", h);
    char* v = g_settings_get_string(s, "icon-theme");
    if (v && *v) out = v;
    g_free(v);
    g_object_unref(s);
  }
  g_settings_schema_unref(schema);
  return out;
}

}  // namespace

std::string AppearanceService::iconTheme() {
  // Read once: without a settings daemon there is nothing to tell us of a change.
  static const std::string theme = gsettingsTheme().value_or("");
  return theme;
}
