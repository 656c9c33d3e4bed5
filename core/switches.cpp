/*
 * Takes a snapshot of the environment into one shared record and serves it by reference. The first
 * ksSwitches call fills the record, and ksReadSwitches refills it on demand. Three small readers
 * decide what an empty variable means for each field. The help table is separate text and is not
 * derived from the record.
 */
#include "core/switches.h"

#include <cstdlib>

namespace {

Switches& current() {
  static Switches s;
  return s;
}

// Set once the record has been filled. It is a plain bool without locking, which is why the first
// call must finish before other threads ask.
bool gRead = false;

// Only existence counts: KS_HEADLESS=0 or an empty KS_HEADLESS still turns the switch on.
bool present(const char* name) {
  return std::getenv(name) != nullptr;
}

// Keeps an empty value as an empty string, distinct from an unset variable.
std::optional<std::string> value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Folders and names: an empty value is no value.
std::optional<std::string> nonEmpty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

void ksReadSwitches() {
  // Starting from a fresh record returns variables removed since the last read to their defaults.
  Switches s;
  s.headless = present("KS_HEADLESS");
  s.noHotkey = present("KS_NOHOTKEY");
  s.noPaste = present("KS_NOPASTE");
  s.noOpen = present("KS_NOOPEN");
  s.dryRun = present("KS_DRYRUN");
  // Stored beside the flag because the flag alone cannot tell "0" or an empty value from "1".
  s.dryRunValue = value("KS_DRYRUN");
  s.debug = present("KS_DEBUG");
  s.noShm = present("KS_NOSHM");
  s.noVkbd = present("KS_NOVKBD");
  s.snap = value("KS_SNAP");
  s.toggle = value("KS_TOGGLE");
  s.pasteboard = nonEmpty("KS_PASTEBOARD");
  s.backend = nonEmpty("KS_BACKEND");
  s.waylandIgnore = nonEmpty("KS_WL_IGNORE");
  s.configDir = nonEmpty("KS_CONFIG_DIR");
  s.dataDir = nonEmpty("KS_DATA_DIR");
  s.now = value("KS_NOW");
  s.clipSeen = value("KS_CLIP_SEEN");
  s.trash = nonEmpty("KS_TRASH");
  s.sysRoot = nonEmpty("KS_SYSROOT");
  s.aiPath = value("KS_AI_PATH");
  s.scriptsLog = nonEmpty("KS_SCRIPTS_LOG");
  s.axTrust = value("KS_AXTRUST");
  s.winFail = value("KS_WINFAIL");
  s.digup = nonEmpty("KS_DIGUP");
  s.digupDest = nonEmpty("KS_DIGUP_DEST");
  s.digupNoOpen = present("KS_DIGUP_NOOPEN");
  // Read with value, not nonEmpty, because an empty list means no folders while an unset variable
  // means no override.
  s.digupRoots = value("KS_DIGUP_roots");
  s.extHost = nonEmpty("KS_EXT_HOST");
  // The record is replaced in place: references from ksSwitches stay valid and show the new
  // values, but pointers into its old strings do not survive.
  current() = std::move(s);
  gRead = true;
}

const Switches& ksSwitches() {
  if (!gRead) ksReadSwitches();
  return current();
}

const std::vector<SwitchHelp>& ksSwitchHelp() {
  // Rows are written by hand, so a new switch needs its field, its read above and a row here.
  static const std::vector<SwitchHelp> table = {
      {"KS_HEADLESS", "no display: the headless platform, drawing off screen"},
      {"KS_NOHOTKEY", "register no global hotkey (but the toggle of KS_TOGGLE)"},
      {"KS_NOPASTE", "hide-and-paste only hides"},
      {"KS_NOOPEN", "applications, files and links are recorded instead of opened"},
      {"KS_DRYRUN", "actions that change the system are logged to dryrun.log, not done"},
      {"KS_DEBUG", "start-up and show timing lines on stderr"},
      {"KS_NOSHM", "the X11 panel does not use shared memory"},
      {"KS_NOVKBD", "the Wayland backend pastes without the compositor's virtual keyboard"},
      {"KS_SNAP", "snapshot path prefix; SIGUSR2 writes a snapshot"},
      {"KS_TOGGLE", "toggle hotkey overriding the configuration file"},
      {"KS_PASTEBOARD", "a private named pasteboard instead of the clipboard"},
      {"KS_BACKEND", "desktop backend: x11 or wayland (default wayland only without DISPLAY)"},
      {"KS_WL_IGNORE", "Wayland interfaces to leave unused as if not offered (comma-separated)"},
      {"KS_CONFIG_DIR", "configuration folder (default $XDG_CONFIG_HOME/kestrun)"},
      {"KS_DATA_DIR", "data folder (default $XDG_DATA_HOME/kestrun)"},
      {"KS_NOW", "the clock of snippet placeholders, in seconds since 1970"},
      {"KS_CLIP_SEEN", "clipboard change count handed over to a renewed process"},
      {"KS_TRASH", "the trash folder system commands count"},
      {"KS_AI_PATH", "PATH for agent command lines"},
      {"KS_SCRIPTS_LOG", "script runs are logged to this file"},
      {"KS_AXTRUST", "window permission override (0 or 1)"},
      {"KS_WINFAIL", "a dry-run window action fails"},
      {"KS_DIGUP", "the content-search service program"},
      {"KS_DIGUP_DEST", "where the content-search installer puts it"},
      {"KS_DIGUP_NOOPEN", "the content-search installer opens nothing"},
  };
  return table;
}
