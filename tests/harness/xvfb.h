// A private X server (Xvfb) for desktop tests, with an optional window manager.
#pragma once

#include <sys/types.h>

#include <string>

class Sandbox;

class Xvfb {
 public:
  /// Starts Xvfb on a free display (-displayfd) with one screen of the given size.
  explicit Xvfb(const std::string& size = "1920x1080x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  /// False when Xvfb is not installed or did not start.
  bool ok() const { return !display_.empty(); }
  /// ":N".
  const std::string& display() const { return display_; }
  /// Starts openbox on the display and waits until it manages the screen.
  bool startWindowManager();
  /// What openbox wrote to its standard error (for a failure message).
  std::string windowManagerLog() const;
  /// Makes the sandbox's launcher run on this display: its window, the real CLIPBOARD, only
  /// the toggle combo ctrl+opt+k grabbed, snapshots at sb.path("snap").
  void useFor(Sandbox& sb) const;
  /// The panel window's map state on this display ("IsViewable", "IsUnMapped"; empty when
  /// there is no panel window).
  std::string panelMapState() const;
  /// Kills the server (as when a session ends) and waits for it.
  void killServer();

 private:
  pid_t server_ = -1;
  pid_t wm_ = -1;
  std::string display_;
  std::string home_;      // the window manager's home folder
  std::string heldLock_;  // the display's lock file, held by this process after killServer
};
