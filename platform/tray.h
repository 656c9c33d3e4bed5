// Status items in the desktop's tray: the freedesktop StatusNotifierItem protocol over the
// session D-Bus, with its menu exported through com.canonical.dbusmenu. Only desktops that
// run a StatusNotifierWatcher (KDE Plasma, GNOME with the AppIndicator extension, XFCE and
// LXQt panels, waybar, …) show them. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/image.h"

/// One entry of a status item's menu.
struct TrayEntry {
  enum Kind { kItem, kSeparator, kSubmenu };
  Kind kind = kItem;
  std::string title;
  ImageP icon;
  bool enabled = true;
  bool heading = false;             ///< a section's title (shown disabled)
  std::function<void()> action;     ///< chosen from the menu (enabled items)
  std::vector<TrayEntry> children;  ///< a submenu's entries
};

class TrayItem {
 public:
  virtual ~TrayItem() = default;
  /// Replaces the icon (may be null), the title shown beside it, the tooltip and the menu.
  virtual void set(const ImageP& icon, const std::string& title, const std::string& tooltip,
                   std::vector<TrayEntry> menu) = 0;
};

/// A new status item with that id, registered with the session bus's StatusNotifierWatcher;
/// null when there is no session bus or no watcher owns its name. The item leaves the tray
/// when it is destroyed.
std::unique_ptr<TrayItem> ksTrayItem(const std::string& id);
