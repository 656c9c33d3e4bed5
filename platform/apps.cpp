// Installed applications by desktop-file id, through GIO's desktop entries.
#include <gio/gdesktopappinfo.h>

#include "platform/platform.h"

std::optional<RunningApp> ksDesktopApp(const std::string& id) {
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str());
  if (!info) return std::nullopt;
  RunningApp app;
  app.id = id;
  if (const char* name = g_app_info_get_display_name(G_APP_INFO(info))) app.name = name;
  if (const char* file = g_desktop_app_info_get_filename(info)) app.path = file;
  g_object_unref(info);
  return app;
}
