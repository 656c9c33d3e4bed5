// A private configuration world for in-process tests: the sandbox of InProcess with the
// configuration folder not created yet, and the program's hotkey handler installed.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/start.h"
#include "core/combo.h"
#include "core/config.h"
#include "core/files.h"
#include "harness/fixture.h"
#include "platform/bindings.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

// The file a fresh installation gets, byte for byte.
inline const std::string kDefaultConfig =
    "# kestrun config. Reloaded automatically when the launcher opens.\n"
    "# Modifiers: cmd opt ctrl shift hyper.  Keys: a-z 0-9 f1-f19 space return tab left right "
    "up down ...\n"
    "# Bind apps with:  ctrl+opt+f = /usr/share/applications/firefox.desktop   (or press \u2318K "
    "on an app in the launcher)\n"
    "\n"
    "toggle = cmd+space\n"
    "\n"
    "# Search Files provider: auto (Recoll when it's installed, else Locate), locate, or "
    "recoll.\n"
    "# \u21e5 in the file results switches between them and saves the choice here.\n"
    "files = auto\n"
    "\n";

class ConfigWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    world.setEnv("KS_CONFIG_DIR", root + "/cfg/kestrun");  // not created yet
    ksPlatform().hotkeys->onPressed = [](uint32_t id) { ksHotkeyPressed(id); };
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(root + "/cfg/kestrun", std::filesystem::perms::owner_all, ec);
  }

  InProcess world;
  std::string root = world.sb.root();
  std::string home = world.sb.path("home");

  /// What the headless platform holds now: id → (key, mods).
  static HeadlessHotkeys& hotkeys() {
    return dynamic_cast<HeadlessHotkeys&>(*ksPlatform().hotkeys);
  }

  void writeConfig(const std::string& text) const {
    ksMakeDirs(cfgDir());
    ASSERT_TRUE(ksWriteFileAtomic(cfgPath(), text));
  }
  std::string readConfig() const { return ksReadFile(cfgPath()).value_or("<missing>"); }

  /// Runs loadConfig and returns what it wrote to stderr.
  static std::string loadCapturing() {
    ::testing::internal::CaptureStderr();
    loadConfig();
    return ::testing::internal::GetCapturedStderr();
  }

  /// Runs `body` in a child process as an ordinary user, so that file permissions bind: when
  /// the tests run as root, the child becomes nobody (65534) after `tree` is handed to it.
  /// Returns the child's exit status (`body`'s result), or 99 when it did not exit.
  static int asUnprivileged(const std::string& tree, const std::function<int()>& body) {
    if (geteuid() == 0) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
        if (lchown(e.path().c_str(), 65534, 65534) != 0) return 98;
      }
      if (lchown(tree.c_str(), 65534, 65534) != 0) return 98;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(97);
      _exit(body());
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return 99;
    return WEXITSTATUS(st);
  }
};
