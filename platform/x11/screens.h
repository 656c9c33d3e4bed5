// Screens (RandR monitors cut by the work area) and appearance on X11.
#pragma once

#include <gio/gio.h>

#include "platform/platform.h"
#include "platform/x11/conn.h"

/// Frames and the pointer in points: device pixels divided by the panel's scale.
class X11Screens : public ScreenService {
 public:
  explicit X11Screens(X11& x);
  std::vector<Screen> screens() override;
  std::optional<std::pair<double, double>> pointer() override;

 private:
  X11& x_;
  double scale_ = 1.0;
};

/// Light or dark from the desktop portal, else the GTK theme; read once and again only after
/// the portal or the desktop settings announce a change (every drawing pass asks).
class DesktopAppearance : public AppearanceService {
 public:
  explicit DesktopAppearance(X11& x) : x_(x) {}
  ~DesktopAppearance() override;
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;
  bool dark() override;
  bool reduceMotion() override;
  /// XSETTINGS `Net/IconThemeName` when an X settings manager runs, else the GNOME setting.
  std::string iconTheme() override;

 private:
  void watch();
  X11& x_;
  std::optional<std::string> iconTheme_;
  bool watching_ = false;
  std::optional<bool> dark_, reduceMotion_;
  GDBusConnection* bus_ = nullptr;
  unsigned portalSub_ = 0;
  GSettings* iface_ = nullptr;  ///< org.gnome.desktop.interface, when installed
};
