/*
 * Supplies two constant help tables, one of files and folders and one of configuration keys. Each
 * is built on the first call and handed out by const reference, so callers share one copy that
 * lasts until the process ends. The code here only describes: it opens no path, expands no
 * variable and applies no default.
 */
#include "core/reference.h"

const std::vector<FileHelp>& ksFileHelp() {
  // Paths are display text with the $XDG_ variables left as written, so they cannot be opened as
  // they stand. A trailing slash marks a folder, as in pasteboards/. Rows keep their folder group,
  // so a new data file belongs among the $XDG_DATA_HOME rows, not at the end.
  static const std::vector<FileHelp> table = {
      {"$XDG_CONFIG_HOME/kestrun/config",
       "settings and hotkeys, `key = value` lines (KS_CONFIG_DIR moves the folder)"},
      {"$XDG_CONFIG_HOME/kestrun/usage", "how often and when each application was opened"},
      {"$XDG_CONFIG_HOME/kestrun/snippets", "snippets, hand-editable"},
      {"$XDG_CONFIG_HOME/kestrun/quicklinks", "quicklinks, hand-editable"},
      {"$XDG_CONFIG_HOME/kestrun/scripts/", "script commands (the scripts.dir setting)"},
      {"$XDG_DATA_HOME/kestrun/dryrun.log", "actions logged instead of done (KS_DRYRUN)"},
      {"$XDG_DATA_HOME/kestrun/apps.tsv", "the desktop entries of the last application scan"},
      {"$XDG_DATA_HOME/kestrun/icons.bin", "application icons, drawn once"},
      {"$XDG_DATA_HOME/kestrun/emoji.idx", "the emoji index"},
      {"$XDG_DATA_HOME/kestrun/emoji-recent", "emoji used lately"},
      {"$XDG_DATA_HOME/kestrun/window-restore.tsv", "window frames to restore"},
      {"$XDG_DATA_HOME/kestrun/scripts.plist", "what was read from each script"},
      {"$XDG_DATA_HOME/kestrun/inline.plist", "the last output of inline scripts"},
      {"$XDG_DATA_HOME/kestrun/script-icons/", "icons of scripts"},
      {"$XDG_DATA_HOME/kestrun/running", "scripts running, stopped at the next start"},
      {"$XDG_CACHE_HOME/kestrun-rates.json", "exchange rates"},
      {"$XDG_RUNTIME_DIR/kestrun/kestrun.pid", "the running launcher's pid, locked while it runs"},
      {"$XDG_RUNTIME_DIR/kestrun/control", "requests of --show and --hide"},
      {"$XDG_RUNTIME_DIR/kestrun/pasteboards/", "named pasteboards (KS_PASTEBOARD)"},
  };
  return table;
}

const std::vector<SettingHelp>& ksSettingHelp() {
  // Defaults are text even for numbers, for example "120" for ai.timeout, and limits such as "at
  // least 5" appear only in the help words. "<combo>" stands for a whole family of keys rather
  // than one literal key. Dotted keys are grouped by the part before the dot, with those parts in
  // alphabetical order. The default of scripts.dir names the same folder as the scripts/ row of
  // the file table, so the two change together.
  static const std::vector<SettingHelp> table = {
      {"toggle", "cmd+space", "the hotkey that shows and hides the panel (cmd is Super)"},
      {"files", "auto", "file search: auto, locate or recoll (digup reads as recoll)"},
      {"<combo>", "", "a hotkey: an application or file path, or cmd:<command id>"},
      {"ai.harness", "codex", "the coding agent AI chat drives: codex, claude, gemini or opencode"},
      {"ai.command", "", "a shell command run as the agent instead (the custom harness)"},
      {"ai.model", "", "passed to the agent as its model (empty: the agent's own choice)"},
      {"ai.timeout", "120", "seconds without output after which a run is stopped (at least 5)"},
      {"clipboard.enabled", "on", "clipboard history records copies (off: it does not)"},
      {"clipboard.ignore", "", "applications whose copies are not recorded, comma-separated"},
      {"clipboard.imagemax", "20", "largest picture recorded, in MiB"},
      {"clipboard.max", "500", "entries kept in the clipboard history (pinned ones besides)"},
      {"currency.url", "https://open.er-api.com/v6/latest/USD", "exchange-rate service"},
      {"emoji.skin", "0", "skin tone of emoji that take one, 1 to 5 (0: none)"},
      {"extensions.enable", "", "installed extensions turned on, comma-separated"},
      {"files.locatedb", "/var/lib/plocate/plocate.db", "the plocate database of file search"},
      {"launcher.pin", "", "command titles, comma-separated, pinned above the suggestions"},
      {"scripts.dir", "$XDG_CONFIG_HOME/kestrun/scripts", "script folders, colon-separated"},
      {"scripts.timeout", "60", "seconds a script may run before it is stopped"},
      {"system.ipurl", "https://api.ipify.org", "public-address service"},
      {"window.gap", "0", "points left between tiled windows"},
  };
  return table;
}
