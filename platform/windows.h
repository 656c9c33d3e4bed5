// Other applications' top-level windows: the frontmost one, frames, moves and resizes, full
// screen, the screens they live on, and whether a window still exists. The window module talks
// to this service, never to the window system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// A rectangle in top-left-origin coordinates (y grows downwards); the origin is the top-left
/// corner of the whole desktop (the primary screen's top-left on a single-screen setup).
struct WinRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const WinRect&) const = default;
};

/// One screen: its whole frame and the part not covered by panels and docks.
struct WinScreen {
  WinRect frame;
  WinRect visible;
};

/// Window control. Window ids are the window system's numbers (0 = none); frames are outer
/// frames (decorations included). The base class is the "not available" service: no windows,
/// no screens, nothing done. Main thread only; every call blocks for at most about a second.
class WindowService {
 public:
  virtual ~WindowService() = default;
  /// True when windows can be looked at and moved.
  virtual bool available() const { return false; }
  /// True when this process is allowed to move other applications' windows.
  virtual bool trusted() { return false; }
  /// Process id owning the active window; 0 when unknown.
  virtual int frontmostPid() { return 0; }
  /// The window to act on for a process: its active window, else its first listed window;
  /// 0 when it has none.
  virtual uint32_t windowOf(int /*pid*/) { return 0; }
  /// The window's title, when it has one.
  virtual std::optional<std::string> title(uint32_t /*win*/) { return std::nullopt; }
  /// The window's outer frame, when it can be read.
  virtual std::optional<WinRect> frame(uint32_t /*win*/) { return std::nullopt; }
  /// Moves the outer frame's top-left corner there and waits (bounded) until the window
  /// manager did it. False when the request could not be made.
  virtual bool move(uint32_t /*win*/, double /*x*/, double /*y*/) { return false; }
  /// True when the window's size can be changed (it does not have one fixed size).
  virtual bool resizable(uint32_t /*win*/) { return false; }
  /// Resizes the outer frame, keeping its top-left corner, and waits (bounded) until the
  /// window manager did it. False when the request could not be made.
  virtual bool resize(uint32_t /*win*/, double /*w*/, double /*h*/) { return false; }
  /// Whether the window is in full screen, when that can be read.
  virtual std::optional<bool> fullScreen(uint32_t /*win*/) { return std::nullopt; }
  /// Puts the window in or out of full screen.
  virtual bool setFullScreen(uint32_t /*win*/, bool /*on*/) { return false; }
  /// All screens, the primary one first.
  virtual std::vector<WinScreen> screens() { return {}; }
  /// True when the window system knows a window with that id owned by that process.
  virtual bool windowAlive(int /*pid*/, uint32_t /*win*/) { return false; }
};

/// The X11 window service on its own connection to the display named by DISPLAY, or null when
/// no display can be opened.
std::unique_ptr<WindowService> ksMakeX11Windows();

/// The window service to use: the platform's when it has an available one; otherwise, unless
/// `KS_HEADLESS` is set, one on the display (made once); otherwise the unavailable service.
WindowService& ksWindows();
