// Screens (RandR monitors cut by the work area) and appearance on X11.
#pragma once

#include "platform/platform.h"
#include "platform/x11/conn.h"

class X11Screens : public ScreenService {
 public:
  explicit X11Screens(X11& x) : x_(x) {}
  std::vector<Screen> screens() override;
  std::optional<std::pair<double, double>> pointer() override;

 private:
  X11& x_;
};

class DesktopAppearance : public AppearanceService {
 public:
  bool dark() override;
  bool reduceMotion() override;
};
