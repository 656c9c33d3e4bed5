// The desktop's appearance for every desktop backend: light or dark from the desktop portal's
// colour scheme, else the GTK theme; reduced motion and the icon theme from the GNOME interface
// settings where installed.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "platform/platform.h"

/// Light or dark from the desktop portal, else the GTK theme; read once and again only after
/// the portal or the desktop settings announce a change (every drawing pass asks).
class DesktopAppearance : public AppearanceService {
 public:
  DesktopAppearance() = default;
  ~DesktopAppearance() override;
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;
  bool dark() override;
  bool reduceMotion() override;
  /// The desktop's own icon theme where it names one, else the GNOME setting.
  std::string iconTheme() override;

 protected:
  /// The icon theme the desktop names beside the GNOME setting (X11: its settings manager).
  virtual std::optional<std::string> desktopIconTheme() { return std::nullopt; }

 private:
  void watch();
  std::optional<std::string> iconTheme_;
  bool watching_ = false;
  std::optional<bool> dark_, reduceMotion_;
  GDBusConnection* bus_ = nullptr;
  unsigned portalSub_ = 0;
  GSettings* iface_ = nullptr;  ///< org.gnome.desktop.interface, when installed
};
