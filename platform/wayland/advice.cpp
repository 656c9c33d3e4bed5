/*
 * Picks the compositor from environment variables, builds its binding line and the notice around
 * it, and shows that notice unless a marker file exists or the compositor's own answer already
 * contains the command.
 */
#include "platform/wayland/advice.h"

#include <cstdlib>

#include "core/config.h"
#include "core/files.h"
#include "platform/notify.h"
#include "platform/wayland/hyprland.h"
#include "platform/wayland/sway.h"

namespace {

// A variable that is present but empty counts as unset.
bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

std::string ksToggleBindingLine() {
  if (set("HYPRLAND_INSTANCE_SIGNATURE")) return "bind = SUPER, SPACE, exec, kestrun --toggle";
  if (set("SWAYSOCK") || set("I3SOCK")) return "bindsym $mod+space exec kestrun --toggle";
  return "";
}

std::string ksToggleAdvice() {
  const std::string line = ksToggleBindingLine();
  if (line.empty()) {
    return "This desktop gives programs no global hotkeys: add a keyboard shortcut that runs "
           "`kestrun --toggle` in its settings.";
  }
  // Tests in the same order as ksToggleBindingLine, so with both Hyprland's and sway's variables
  // set, file and line are still both Hyprland's.
  const char* file = set("HYPRLAND_INSTANCE_SIGNATURE") ? "~/.config/hypr/hyprland.conf"
                     : set("SWAYSOCK")                  ? "~/.config/sway/config"
                                                        : "~/.config/i3/config";
  return "Add this line to " + std::string(file) + " and reload it:\n" + line;
}

bool ksCompositorBindsToggle() {
  constexpr const char* kCommand = "kestrun --toggle";
  if (const char* sock = std::getenv("SWAYSOCK"); sock && *sock) {
    constexpr uint32_t kGetConfig = 9;
    auto config = ksSwayRequest(sock, kGetConfig, "");
    // A plain text search: the command counts whichever key it is bound to.
    if (config && config->find(kCommand) != std::string::npos) return true;
  }
  if (auto binds = ksHyprlandRequest("j/binds")) {
    if (binds->find(kCommand) != std::string::npos) return true;
  }
  return false;
}

void ksAdviseToggleBinding() {
  const std::string marker = ksDataDir() + "/toggle-binding-advised";
  if (ksReadFile(marker)) return;
  // Returns without writing the marker, so the notice can still appear if the binding is later
  // removed.
  if (ksCompositorBindsToggle()) return;
  ksWriteFileAtomic(marker, ksToggleAdvice() + "\n");
  ksNotify("Bind a key to kestrun", ksToggleAdvice());
}
