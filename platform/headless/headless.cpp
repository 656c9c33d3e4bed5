/*
 * Hotkeys live in a map and workspace requests become lines in a log that report success, so
 * callers run their normal paths with no desktop present.
 */
#include "platform/headless/headless.h"

int HeadlessHotkeys::add(uint32_t id, uint32_t key, uint32_t mods) {
  // Like a desktop grab: the same combo cannot be held twice.
  for (auto& [other, combo] : registered) {
    // The id is not compared: even the holder of a combo gets 1 on adding it again before
    // remove(), and ksRegister treats any nonzero status as a refusal.
    if (combo.first == key && combo.second == mods) return 1;
  }
  registered[id] = {key, mods};
  return 0;
}

void HeadlessHotkeys::remove(uint32_t id) {
  registered.erase(id);
}

bool HeadlessWorkspace::openApp(const std::string& path) {
  log.push_back("app " + path);
  return true;
}

bool HeadlessWorkspace::openURL(const std::string& url) {
  log.push_back("url " + url);
  return true;
}

bool HeadlessWorkspace::openFile(const std::string& path) {
  log.push_back("file " + path);
  return true;
}

bool HeadlessWorkspace::openWith(const std::string& target, const std::string& appPath) {
  // The application is logged before the target, the reverse of the parameters.
  log.push_back("with " + appPath + " " + target);
  return true;
}

bool HeadlessWorkspace::reveal(const std::string& path) {
  log.push_back("reveal " + path);
  return true;
}

bool HeadlessWorkspace::quitApp(const RunningApp& app, bool force) {
  // A forced quit of id "editor" with pid 42 logs "force-quit editor 42".
  log.push_back((force ? "force-quit " : "quit ") + app.id + " " + std::to_string(app.pid));
  return true;
}

bool HeadlessWorkspace::toggleShowDesktop() {
  log.push_back("show-desktop");
  return true;
}

std::unique_ptr<Platform> ksMakeHeadlessPlatform() {
  auto p = std::make_unique<Platform>();
  p->name = "headless";
  p->hotkeys = std::make_unique<HeadlessHotkeys>();
  p->workspace = std::make_unique<HeadlessWorkspace>();
  p->screens = std::make_unique<HeadlessScreens>();
  p->generalPasteboard = [] { return ksNamedPasteboard("general"); };
  return p;
}
