// The command table and the executor: which program each row starts, what is missing when it
// cannot, dry runs, and the special actions (lock, show desktop, quit all).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dryrun.h"
#include "core/ui.h"
#include "modules/system/system.h"
#include "platform/mainloop.h"
#include "platform/process.h"

namespace {

// Turns a row of the system command table into a running program or a special action.
// runSystemCommand first takes out the rows whose first word begins with "@", then checks that a
// needed program is installed, builds the command line, honors a dry run and hands the rest to
// spawnQuiet. Failures found before or at the start are shown in a view and returned as false; how
// a started program ends is not part of the result. The wait flag passes through to
// runMaybeWaiting, which picks between blocking and background work.
constexpr const char* kWpctl = "/usr/bin/wpctl";
constexpr const char* kPactl = "/usr/bin/pactl";
constexpr const char* kLoginctl = "/usr/bin/loginctl";
constexpr const char* kScreensaver = "/usr/bin/xdg-screensaver";

// The scripts flip a setting by reading it first; they never see text from outside.
constexpr const char* kDarkModeScript =
    "case $(/usr/bin/gsettings get org.gnome.desktop.interface color-scheme 2>/dev/null) in "
    "*prefer-dark*) v=default;; *) v=prefer-dark;; esac; "
    "/usr/bin/gsettings set org.gnome.desktop.interface color-scheme $v";
// Only a reading of "true" switches the setting off; when it is false or cannot be read, the
// script sets it to true.
constexpr const char* kHiddenFilesScript =
    "case $(/usr/bin/gsettings get org.gtk.gtk4.Settings.FileChooser show-hidden 2>/dev/null) "
    "in true) v=false;; *) v=true;; esac; "
    "/usr/bin/gsettings set org.gtk.gtk4.Settings.FileChooser show-hidden $v";
// `gio mount -li` lists drives, volumes and mounts; a mount's block holds can_eject and
// is_shadowed, and its header line ends in " -> " and the mount's URI.
constexpr const char* kEjectScript =
    "/usr/bin/gio mount -li | /usr/bin/awk '"
    "function out(){if(m!=\"\"&&e&&!s)print m} "
    "/^ *(Drive|Volume|Mount)\\([0-9]+\\):/{out(); m=\"\"; e=0; s=0} "
    "/^ *Mount\\([0-9]+\\):/{m=$0; sub(/.* -> /,\"\",m)} "
    "/^ *can_eject=1$/{e=1} /^ *is_shadowed=1$/{s=1} END{out()}' | "
    "while IFS= read -r u; do /usr/bin/gio mount -e \"$u\"; done";
// LC_ALL=C keeps nmcli's answer untranslated, since the script compares it with the word
// "enabled". Any other answer, an error included, switches Wi-Fi on.
constexpr const char* kWifiScript =
    "case $(LC_ALL=C /usr/bin/nmcli -t radio wifi 2>/dev/null) in enabled) s=off;; *) s=on;; "
    "esac; /usr/bin/nmcli radio wifi $s";

// clang-format off
const std::vector<SysCommand> kTable = {
    {"sleep", "Sleep", "sleep suspend hibernate computer mac", "☾", false,
     {"/usr/bin/systemctl", "suspend"}},
    {"sleep-displays", "Sleep Displays", "sleep displays screen monitor off", "◐", false,
     {"/usr/bin/xset", "dpms", "force", "off"}},
    {"lock-screen", "Lock Screen", "lock screen computer away", "⚿", false,
     {"@lock"}},
    {"screen-saver", "Start Screen Saver", "screen saver screensaver", "▦", false,
     {kScreensaver, "activate"}},
    {"log-out", "Log Out", "log out logout sign out sign off user", "⇥", true,
     {kLoginctl, "terminate-session"}},
    {"restart", "Restart", "restart reboot computer mac", "↻", true,
     {"/usr/bin/systemctl", "reboot"}},
    {"shut-down", "Shut Down", "shut down shutdown power off turn off computer mac", "⏻", true,
     {"/usr/bin/systemctl", "poweroff"}},
    {"empty-trash", "Empty Trash", "empty trash bin delete", "⌫", true,
     {"/usr/bin/gio", "trash", "--empty"}},
    {"show-desktop", "Show Desktop", "show desktop hide windows", "▭", false,
     {"@show-desktop"}},
    {"dark-mode", "Toggle Dark Mode", "toggle dark mode light mode appearance theme", "◑", false,
     {"/bin/sh", "-c", kDarkModeScript}},
    {"hidden-files", "Toggle Hidden Files", "toggle hidden files show hidden dotfiles finder", "◌",
     true, {"/bin/sh", "-c", kHiddenFilesScript}},
    {"eject-all", "Eject All Disks", "eject all disks drives volumes unmount", "⏏", true,
     {"/bin/sh", "-c", kEjectScript}},
    {"wifi", "Toggle Wi-Fi", "toggle wifi wi-fi wireless airport network", "◠", false,
     {"/bin/sh", "-c", kWifiScript}},
    {"volume-up", "Volume Up", "volume up louder sound audio", "♪", false,
     {kWpctl, "set-volume", "@DEFAULT_AUDIO_SINK@", "6.25%+"}},
    {"volume-down", "Volume Down", "volume down quieter softer sound audio", "♪", false,
     {kWpctl, "set-volume", "@DEFAULT_AUDIO_SINK@", "6.25%-"}},
    {"quit-all", "Quit All Applications", "quit all applications apps close everything", "⌧", true,
     {"@quit-all"}},
    {"kill-process", "Kill Process",
     "kill process task end force quit activity monitor pid cpu memory", "✕", false,
     {"@view"}},
    {"mute", "Toggle Mute", "toggle mute unmute volume sound audio silence", "♪", false,
     {kWpctl, "set-mute", "@DEFAULT_AUDIO_SINK@", "toggle"}},
};
// clang-format on

// The Debian package that installs each program a command may need.
const char* packageOf(const std::string& program) {
  // A program without an entry here still gets its "not installed" message, but no hint about
  // which package to install.
  static const std::pair<const char*, const char*> kPackages[] = {
      {"/usr/bin/systemctl", "systemd"},      {"/usr/bin/loginctl", "systemd"},
      {"/usr/bin/xset", "x11-xserver-utils"}, {"/usr/bin/xdg-screensaver", "xdg-utils"},
      {"/usr/bin/gio", "libglib2.0-bin"},     {"/usr/bin/gsettings", "libglib2.0-bin"},
      {"/usr/bin/nmcli", "network-manager"},  {"/usr/bin/wpctl", "wireplumber"},
      {"/usr/bin/pactl", "pulseaudio-utils"}, {"/bin/sh", "dash"},
  };
  for (auto& [path, package] : kPackages) {
    if (program == path) return package;
  }
  return nullptr;
}

// Tests the path that sysPath gives, the same one spawnQuiet starts, so the check and the start
// agree.
bool installed(const std::string& program) {
  return access(sysPath(program).c_str(), X_OK) == 0;
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// These rows have a second form for pactl in sysCommandLine, so either of the two audio programs
// will do for them.
bool isVolumeRow(const SysCommand& row) {
  return std::strcmp(row.id, "volume-up") == 0 || std::strcmp(row.id, "volume-down") == 0 ||
         std::strcmp(row.id, "mute") == 0;
}

// PipeWire's wpctl is the first choice; PulseAudio's pactl stands in on systems without it.
bool usePactl() {
  // With neither tool installed this is false, so the command line shown is the wpctl one.
  return !installed(kWpctl) && installed(kPactl);
}

// The programs a row needs: one of them must be installed.
std::vector<std::string> neededPrograms(const SysCommand& row) {
  const std::string& first = row.argv[0];
  if (first == "@lock") return {kLoginctl, kScreensaver};
  if (first[0] == '@') return {};
  if (isVolumeRow(row)) return {kWpctl, kPactl};
  // The shell itself would start even if the tool inside the script were absent, and its exit
  // status is not looked at. So the script text is searched for the tool, and that is what gets
  // checked: the Wi-Fi row needs nmcli, not /bin/sh.
  if (first == "/bin/sh") {
    const std::string& script = row.argv[2];
    for (const char* p : {"/usr/bin/nmcli", "/usr/bin/gsettings", "/usr/bin/gio"}) {
      if (script.find(p) != std::string::npos) return {p};
    }
    return {first};
  }
  return {first};
}

std::optional<SysMissing> missingOf(const std::string& title,
                                    const std::vector<std::string>& programs) {
  for (const std::string& p : programs) {
    // One installed program is enough, as the entries are alternatives.
    if (installed(p)) return std::nullopt;
  }
  SysMissing m;
  std::vector<std::string> packages;
  for (const std::string& p : programs) {
    if (const char* pkg = packageOf(p)) packages.emplace_back(pkg);
  }
  if (programs.size() == 1) {
    m.message = baseName(programs[0]) + " is not installed";
    m.detail = title + " needs it";
    if (!packages.empty()) m.detail += ": install the package " + packages[0];
  } else {
    m.message =
        "Neither " + baseName(programs[0]) + " nor " + baseName(programs[1]) + " is installed";
    m.detail = title + " needs one of them";
    // Names packages only if both are known; with one of them unknown, the hint would name the
    // wrong choice.
    if (packages.size() == 2) m.detail += ": install " + packages[0] + " or " + packages[1];
  }
  return m;
}

// Tells the user, where they are looking, that a command did not run.
void report(const std::string& title, const std::string& message, const std::string& detail) {
  std::fprintf(stderr, "kestrun: system: %s (%s)\n", message.c_str(), detail.c_str());
  uiShow();
  uiPush(sysProblemView(title, message, detail));
}

// Returns false so that callers can report and fail in a single return statement.
bool reportMissing(const std::string& title, const SysMissing& m) {
  report(title, m.message, m.detail);
  return false;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size() && i < 8; ++i) {
    if (i) out += ' ';
    out += argv[i];
  }
  return out;
}

// Runs `work` now, or in the background while the launcher stays busy.
void runMaybeWaiting(bool wait, std::function<void()> work) {
  if (wait) {
    work();
    return;
  }
  // Each uiBusy(1) is matched by the uiBusy(-1) that runs once the work is done; without the
  // second call the launcher would stay busy.
  uiBusy(1);
  ksBackground(std::move(work), [] { uiBusy(-1); });
}

bool lockScreen(const std::string& cid, bool wait) {
  if (auto m = missingOf("Lock Screen", {kLoginctl, kScreensaver}))
    return reportMissing("Lock Screen", *m);
  if (dryRun(cid, "loginctl lock-session")) return true;
  // Both values are worked out before the work is queued and captured by copy, since the lambda
  // may run after this method has returned. ksRun gets the path already passed through sysPath,
  // while spawnQuiet does that step itself.
  const bool login = installed(kLoginctl);
  const std::string loginctl = sysPath(kLoginctl);
  // logind locks through the session's screen locker; without one, the screensaver tool
  // locks the screen itself.
  runMaybeWaiting(wait, [login, loginctl] {
    if (login && ksRun({loginctl, "lock-session"}, "", 10).status == 0) return;
    // Waits here because this code already runs as the work of runMaybeWaiting; false would queue
    // a second background job from inside the first.
    spawnQuiet({kScreensaver, "lock"}, true);
  });
  return true;
}

// Both the dry run text and the loop work from one list, which regularApps has already cleared of
// the launcher's own process. An app without an id is logged by its pid.
bool quitAll(const std::string& cid) {
  auto apps = regularApps();
  std::string text = "terminate ";
  for (size_t i = 0; i < apps.size(); ++i) {
    if (i) text += ' ';
    text += apps[i].id.empty() ? std::to_string(apps[i].pid) : apps[i].id;
  }
  if (dryRun(cid, text)) return true;
  for (const RunningApp& app : apps) ksPlatform().workspace->quitApp(app, false);
  return true;
}

}  // namespace

// The table is constant and lives as long as the program, so pointers and references to its rows
// stay valid. confirmView relies on this when it keeps a row's address in its callbacks.
const std::vector<SysCommand>& sysCommands() {
  return kTable;
}

// Takes full ids only: "system.mute" finds the row "mute", while a bare "mute" gives null.
const SysCommand* findSystemCommand(const std::string& cid) {
  if (cid.rfind("system.", 0) != 0) return nullptr;
  const std::string rest = cid.substr(7);
  for (const SysCommand& row : kTable) {
    if (rest == row.id) return &row;
  }
  return nullptr;
}

// Builds the arguments to run from the table row, which itself stays unchanged. Only the volume
// rows and Log Out can differ from what the table holds.
std::vector<std::string> sysCommandLine(const SysCommand& row) {
  if (isVolumeRow(row) && usePactl()) {
    if (std::strcmp(row.id, "mute") == 0) {
      return {kPactl, "set-sink-mute", "@DEFAULT_SINK@", "toggle"};
    }
    // 4096 is 6.25 % of pactl's 65536 for 100 %; "--" keeps a negative step from reading as
    // an option.
    if (std::strcmp(row.id, "volume-up") == 0) {
      return {kPactl, "set-sink-volume", "@DEFAULT_SINK@", "+4096"};
    }
    return {kPactl, "set-sink-volume", "@DEFAULT_SINK@", "--", "-4096"};
  }
  std::vector<std::string> argv = row.argv;
  if (std::strcmp(row.id, "log-out") == 0) {
    const char* session = std::getenv("XDG_SESSION_ID");
    // An unset and an empty variable are treated alike: nothing is appended. runSystemCommand
    // recognizes that case by the unchanged number of arguments.
    if (session && *session) argv.emplace_back(session);
  }
  return argv;
}

std::string commandText(const SysCommand& row) {
  return joined(sysCommandLine(row));
}

std::optional<SysMissing> sysMissingFor(const SysCommand& row) {
  return missingOf(row.title, neededPrograms(row));
}

ViewP sysProblemView(const std::string& title, const std::string& message,
                     const std::string& detail) {
  auto v = std::make_shared<View>();
  v->title = title;
  v->placeholder = "System";
  auto row = mkCmd(std::nullopt, message, detail, std::string("ⓘ"), [](bool) { uiHide(); });
  row->type = "Info";
  row->verb = "Close";
  // The same row is returned whatever is typed, so the message cannot be filtered away.
  v->rows = [row](const std::string&) { return std::vector<CmdP>{row}; };
  return v;
}

// Returns nothing when the program was started and an error text when it was not. A program that
// starts and then fails still counts as started, because its exit status is dropped.
std::optional<std::string> spawnQuiet(const std::vector<std::string>& args, bool wait) {
  if (args.empty()) return std::string("nothing to run");
  SpawnOptions opts;
  opts.argv = args;
  opts.argv[0] = sysPath(args[0]);
  auto fail = [&](int err) -> std::optional<std::string> {
    std::string text = std::strerror(err);
    std::fprintf(stderr, "kestrun: system: can't run %s: %s\n", opts.argv[0].c_str(), text.c_str());
    return text;
  };
  // Checked before spawning so that a missing or non-executable file gives a precise errno.
  if (access(opts.argv[0].c_str(), X_OK) != 0) return fail(errno);
  // Cleared so that an old value is not mistaken for the reason of a failed spawn. If ksSpawn
  // leaves it at zero, ENOEXEC stands in, as strerror(0) would describe a success.
  errno = 0;
  auto pid = ksSpawn(opts);
  if (!pid) return fail(errno ? errno : ENOEXEC);
  const pid_t child = *pid;
  // The child has to be waited for even if nobody needs its result, or it would remain as a
  // zombie. The loop repeats the call when a signal interrupts it.
  auto reap = [child] {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  runMaybeWaiting(wait, reap);
  return std::nullopt;
}

bool runSystemCommand(const std::string& cid, const SysCommand& row, bool wait) {
  const std::string& first = row.argv[0];
  if (first == "@view") return true;
  if (first == "@lock") return lockScreen(cid, wait);
  if (first == "@quit-all") return quitAll(cid);
  if (first == "@show-desktop") {
    if (dryRun(cid, "_NET_SHOWING_DESKTOP toggle")) return true;
    if (ksPlatform().workspace->toggleShowDesktop()) return true;
    report(row.title, "The desktop could not be shown", "Show Desktop needs an X11 window manager");
    return false;
  }
  // Comes before the dry run, so a dry run also fails with a message when the program is not
  // installed.
  if (auto m = sysMissingFor(row)) return reportMissing(row.title, *m);
  // Log Out names the session to end; without one, loginctl would refuse anyway.
  if (std::strcmp(row.id, "log-out") == 0 && sysCommandLine(row).size() == row.argv.size()) {
    report(row.title, "No login session to end",
           "Log Out needs XDG_SESSION_ID, which this session does not set");
    return false;
  }
  std::vector<std::string> argv = sysCommandLine(row);
  if (dryRun(cid, joined(argv))) return true;
  if (auto err = spawnQuiet(argv, wait)) {
    report(row.title, "Couldn't run " + baseName(argv[0]), *err);
    return false;
  }
  return true;
}

// Expects a level already limited to 0 to 100, as setVolume does: 50 becomes "50%". A negative
// number would read as an option to pactl, since no "--" is put before it here.
std::vector<std::string> volumeCommandLine(int level) {
  const std::string percent = std::to_string(level) + "%";
  if (usePactl()) return {kPactl, "set-sink-volume", "@DEFAULT_SINK@", percent};
  return {kWpctl, "set-volume", "@DEFAULT_AUDIO_SINK@", percent};
}

bool setVolume(int level, bool wait) {
  // Like the system's own volume control, levels beyond the range stop at its ends.
  level = level < 0 ? 0 : level > 100 ? 100 : level;
  if (auto m = missingOf("Set Volume", {kWpctl, kPactl})) return reportMissing("Set Volume", *m);
  std::vector<std::string> argv = volumeCommandLine(level);
  // The id is written out because this command takes a level and has no row in the table.
  if (dryRun("system.set-volume", joined(argv))) return true;
  if (auto err = spawnQuiet(argv, wait)) {
    report("Set Volume", "Couldn't run " + baseName(argv[0]), *err);
    return false;
  }
  return true;
}

// Leaves out this process by its pid, so Quit All does not end the launcher. The confirmation
// messages count with the same list, which keeps them in line with what quitAll acts on.
std::vector<RunningApp> regularApps() {
  std::vector<RunningApp> out;
  for (RunningApp& app : ksPlatform().workspace->runningApps()) {
    if (app.pid != static_cast<int>(getpid())) out.push_back(std::move(app));
  }
  return out;
}
