// The workspace on a Linux desktop: launching through GIO, the file manager over D-Bus, and
// the applications behind the windows of the X display.
#pragma once

#include "platform/platform.h"
#include "platform/x11/conn.h"

class X11Workspace : public WorkspaceService {
 public:
  explicit X11Workspace(X11& x) : x_(x) {}
  bool openApp(const std::string& path) override;
  bool openURL(const std::string& url) override;
  bool openFile(const std::string& path) override;
  bool openWith(const std::string& target, const std::string& appPath) override;
  bool reveal(const std::string& path) override;
  std::optional<std::string> defaultAppFor(const std::string& contentType) override;
  std::optional<RunningApp> frontmostApp() override;
  bool hideApp(const std::string& path) override;
  std::vector<RunningApp> runningApps() override;
  bool quitApp(const RunningApp& app, bool force) override;
  bool toggleShowDesktop() override;
  std::vector<std::string> ejectableDisks() override;
  bool accessibilityTrusted() override;
  void sendPaste() override;
  void beep() override;

 private:
  RunningApp appOfWindow(xcb_window_t w);
  std::vector<xcb_window_t> clientWindows();
  std::vector<xcb_keycode_t> heldModifiers();
  X11& x_;
};
