// Screens (RandR monitors cut by the work area) and appearance on X11.
#pragma once

#include <gio/gio.h>

#include "platform/appearance.h"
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

/// The desktop's appearance, with the icon theme an X settings manager names first.
class X11Appearance : public DesktopAppearance {
 public:
  explicit X11Appearance(X11& x) : x_(x) {}

 protected:
  /// XSETTINGS `Net/IconThemeName` when an X settings manager runs.
  std::optional<std::string> desktopIconTheme() override;

 private:
  X11& x_;
};
