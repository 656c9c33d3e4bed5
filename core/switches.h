// The run switches: environment variables that change how kestrun behaves, read in one place.
// Each field says what its variable means; nothing else in the program reads a `KS_*`
// variable. The record is read from the environment on first use; code that changes the
// environment afterwards (tests, the process preparing its own re-execution) calls
// ksReadSwitches. An empty value counts as unset for the folder and name switches.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Switches {
  // Run modes
  bool headless = false;  ///< KS_HEADLESS: no display; the headless platform, off-screen drawing
  bool noHotkey = false;  ///< KS_NOHOTKEY: register no global hotkey (but KS_TOGGLE's toggle)
  bool noPaste = false;   ///< KS_NOPASTE: hide-and-paste only hides
  bool noOpen = false;    ///< KS_NOOPEN: apps, files and links are recorded instead of opened
  bool dryRun = false;    ///< KS_DRYRUN: actions that change the system are logged, not done
  bool debug = false;     ///< KS_DEBUG: start-up and show timing lines on stderr
  bool noShm = false;     ///< KS_NOSHM: the X11 panel does not use shared memory
  bool noVkbd = false;    ///< KS_NOVKBD: no virtual keyboard of the Wayland compositor's
  std::optional<std::string> snap;        ///< KS_SNAP: snapshot path prefix; SIGUSR2 snapshots
  std::optional<std::string> toggle;      ///< KS_TOGGLE: toggle combo overriding the file
  std::optional<std::string> pasteboard;  ///< KS_PASTEBOARD: private named pasteboard
  std::optional<std::string> backend;     ///< KS_BACKEND: desktop backend ("x11", "wayland")
  /// KS_WL_IGNORE: Wayland interfaces left unbound as if the compositor did not offer them
  /// (names separated by commas or spaces), to try what other desktops get
  std::optional<std::string> waylandIgnore;

  /// KS_DRYRUN's text (script commands count an empty value and "0" as off).
  std::optional<std::string> dryRunValue;

  // Folders
  std::optional<std::string> configDir;  ///< KS_CONFIG_DIR
  std::optional<std::string> dataDir;    ///< KS_DATA_DIR

  // Module switches
  std::optional<std::string> now;       ///< KS_NOW: the clock for placeholders (seconds)
  std::optional<std::string> clipSeen;  ///< KS_CLIP_SEEN: clipboard change count handed over
  std::optional<std::string> trash;     ///< KS_TRASH: the trash folder counted for messages
  /// KS_SYSROOT (tests): a folder standing in for "/" where the system module reads /proc and
  /// /sys and finds the programs it starts directly (texts still name the real paths)
  std::optional<std::string> sysRoot;
  std::optional<std::string> aiPath;      ///< KS_AI_PATH: PATH for agent command lines
  std::optional<std::string> scriptsLog;  ///< KS_SCRIPTS_LOG: script runs are logged there
  std::optional<std::string> axTrust;     ///< KS_AXTRUST: window permission override ("0"/"1")
  std::optional<std::string> winFail;     ///< KS_WINFAIL: a dry-run window action fails so
  std::optional<std::string> digup;       ///< KS_DIGUP: the content-search service program
  std::optional<std::string> digupDest;   ///< KS_DIGUP_DEST: where its installer puts it
  bool digupNoOpen = false;               ///< KS_DIGUP_NOOPEN: the installer opens nothing
  std::optional<std::string> digupRoots;  ///< KS_DIGUP_roots: folders content search searches
                                          ///< (":"-separated; empty: none), over Recoll's own
  std::optional<std::string> extHost;     ///< KS_EXT_HOST: folder of the extension host files
};

/// The process's switches (read from the environment on the first call). Main thread, or any
/// thread once the first call has returned.
const Switches& ksSwitches();

/// Reads the switches from the environment again.
void ksReadSwitches();

/// One environment switch for `kestrun --help`: its variable and what it does.
struct SwitchHelp {
  const char* name;
  const char* help;
};

/// Every switch of the record, in the record's order.
const std::vector<SwitchHelp>& ksSwitchHelp();
