// The headless backend: nothing on screen, everything recorded so tests can look at it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

class HeadlessHotkeys : public HotkeyService {
 public:
  int add(uint32_t id, uint32_t key, uint32_t mods) override;
  void remove(uint32_t id) override;
  /// What is registered now: id → (key, mods).
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> registered;
};

class HeadlessWorkspace : public WorkspaceService {
 public:
  bool openApp(const std::string& path) override;
  bool openURL(const std::string& url) override;
  bool openFile(const std::string& path) override;
  bool openWith(const std::string& target, const std::string& appPath) override;
  bool reveal(const std::string& path) override;
  bool accessibilityTrusted() override { return true; }
  std::vector<RunningApp> runningApps() override { return running; }
  bool quitApp(const RunningApp& app, bool force) override;
  bool toggleShowDesktop() override;
  std::vector<std::string> ejectableDisks() override { return disks; }
  /// What runningApps and ejectableDisks answer (empty unless a test sets them).
  std::vector<RunningApp> running;
  std::vector<std::string> disks;
  /// Every request, in order, as "app <path>", "url <url>", "file <path>",
  /// "with <app> <target>", "reveal <path>", "paste", "beep", "quit <id> <pid>",
  /// "force-quit <id> <pid>", "show-desktop".
  std::vector<std::string> log;
  void sendPaste() override { log.push_back("paste"); }
  void beep() override { log.push_back("beep"); }
};

class HeadlessScreens : public ScreenService {
 public:
  std::vector<Screen> screens() override { return list; }
  std::optional<std::pair<double, double>> pointer() override { return at; }
  std::vector<Screen> list{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}};
  std::optional<std::pair<double, double>> at;
};
