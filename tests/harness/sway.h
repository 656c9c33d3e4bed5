// A private headless sway for Wayland desktop tests: its own runtime folder, one output of
// 1280 × 800 points (at `scale` device pixels per point), drawn in memory. sway refuses to run as
// root, so a root test process starts it as the unprivileged user "nobody" and connects to it as
// root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process.h"

class Sandbox;

class Sway {
 public:
  explicit Sway(int scale = 1);
  ~Sway();
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  /// Empty when sway runs; else why it does not (for the skip message).
  const std::string& failure() const { return failure_; }
  bool ok() const { return failure_.empty(); }
  /// The compositor's socket as an absolute path (what WAYLAND_DISPLAY may hold).
  const std::string& display() const { return display_; }

  /// Makes the sandbox's launcher run on this compositor with the Wayland backend, the real
  /// clipboard and the compositor's IPC socket, with no hotkeys and snapshots at
  /// sb.path("snap").
  void useFor(Sandbox& sb) const;
  /// Runs a client program (wtype, wl-copy, wl-paste, grim, swaymsg) against the compositor.
  RunResult tool(const std::vector<std::string>& argv, const std::string& input = "") const;
  /// Keeps a virtual keyboard on the seat for the compositor's life, so that clients have a
  /// keyboard before the keys typed by wtype arrive (each wtype run adds its own briefly).
  bool holdKeyboard();
  /// The output's pixels as rows of RGB bytes (empty when grim fails); with `scale`, the
  /// whole layout at that many pixels per point.
  struct Shot {
    int width = 0, height = 0;
    std::string rgb;
    /// The pixel at (x, y) as 0xRRGGBB.
    uint32_t at(int x, int y) const;
  };
  Shot screenshot(double scale = 0) const;
  /// Ends the compositor (as when a session ends) and waits for it.
  void stop();

 private:
  std::vector<std::string> clientEnv() const;
  std::string dir_;      // holds the configuration and the runtime folder
  std::string runtime_;  // sway's XDG_RUNTIME_DIR
  std::string display_;
  std::string ipc_;
  std::string failure_;
  pid_t sway_ = -1;
  pid_t keyboard_ = -1;
};
