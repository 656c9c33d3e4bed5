// `kestrun --run system …` and the module inside the headless launcher, in a sandbox whose
// stand-in root holds the programs the commands start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "harness/sandbox.h"

namespace {

// Compared whole with stderr in the Usage test, so a change to the launcher's usage text, even to
// its last newline, has to be made here too.
const char* kUsage = "usage: kestrun --run system list | do <cid> [arg] | hotkey <cid>\n";

// A sandbox whose programs are stand-ins that note their arguments in `ran`.
struct SysBox : Sandbox {
  // Programs are looked up below this folder, so a test that creates none finds every tool
  // missing. The printed command lines still show plain paths such as /usr/bin/systemctl, without
  // the root in front.
  SysBox() { env["KS_SYSROOT"] = path("root"); }
  // `p` is joined to "root" without a separator, so it must start with a slash. `then` is shell
  // text run after the note is written and so decides the exit status; left empty, the status is
  // that of printf.
  void program(const std::string& p, const std::string& then = "") {
    // The shell strips the folder from $0, so a call of /usr/bin/systemctl with poweroff adds the
    // line "systemctl poweroff". "$*" joins the arguments with spaces, so the note cannot show
    // where one argument ended and the next began.
    write("root" + p, "#!/bin/sh\nprintf '%s %s\\n' \"${0##*/}\" \"$*\" >> '" + path("ran") +
                          "'\n" + then + "\n");
    // The script is started by its path, which needs the execute bit.
    chmod(path("root" + p).c_str(), 0755);
  }
  void allPrograms() {
    // pactl is not among these, so after this call the volume and mute commands resolve to wpctl.
    for (const char* p :
         {"/usr/bin/systemctl", "/usr/bin/xset", "/usr/bin/loginctl", "/usr/bin/xdg-screensaver",
          "/usr/bin/gio", "/usr/bin/gsettings", "/usr/bin/nmcli", "/usr/bin/wpctl"}) {
      program(p);
    }
  }
  // With empty `args` this runs the bare `--run system`, which is the first usage error tested
  // below.
  RunResult system(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"--run", "system"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
  }
};

// Splits at newlines. A final newline adds no empty element, but an empty line in the middle is
// kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // On a last line without a newline `nl` is npos, and substr cuts the huge length down to the
    // rest of the text; the check after it then ends the loop.
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(SystemCli, Usage) {
  SysBox sb;
  // The first element is spelled out because the list's type is deduced from it; the bare braces
  // after it take that type over. "List" is here because subcommands are case-sensitive.
  for (auto args : {std::vector<std::string>{}, {"nope"}, {"do"}, {"hotkey"}, {"List"}}) {
    auto r = sb.system(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
}

TEST(SystemCli, ListShowsTheCommandLinesThatWouldRun) {
  SysBox sb;
  sb.allPrograms();
  // This value has to come back as the last argument of the log-out row.
  sb.env["XDG_SESSION_ID"] = "c2";
  // A surplus argument after `list` is ignored and is not a usage error.
  auto r = sb.system({"list", "extra"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = lines(r.out);
  // An ASSERT, because the checks below index up to got[17] and would read past the end of a
  // shorter list.
  ASSERT_EQ(got.size(), 18u) << r.out;
  // In list order: id, type, title and command, separated by tabs. An entry that ends in a space
  // is only the start of its line, and a command starting with @ is a marker in place of a
  // program's command line.
  const char* want[] = {
      "system.sleep\tSystem\tSleep\t/usr/bin/systemctl suspend",
      "system.sleep-displays\tSystem\tSleep Displays\t/usr/bin/xset dpms force off",
      "system.lock-screen\tSystem\tLock Screen\t@lock",
      "system.screen-saver\tSystem\tStart Screen Saver\t/usr/bin/xdg-screensaver activate",
      "system.log-out\tSystem\tLog Out\t/usr/bin/loginctl terminate-session c2",
      "system.restart\tSystem\tRestart\t/usr/bin/systemctl reboot",
      "system.shut-down\tSystem\tShut Down\t/usr/bin/systemctl poweroff",
      "system.empty-trash\tSystem\tEmpty Trash\t/usr/bin/gio trash --empty",
      "system.show-desktop\tSystem\tShow Desktop\t@show-desktop",
      "system.dark-mode\tSystem\tToggle Dark Mode\t/bin/sh -c ",
      "system.hidden-files\tSystem\tToggle Hidden Files\t/bin/sh -c ",
      "system.eject-all\tSystem\tEject All Disks\t/bin/sh -c ",
      "system.wifi\tSystem\tToggle Wi-Fi\t/bin/sh -c ",
      "system.volume-up\tSystem\tVolume Up\t/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 6.25%+",
      "system.volume-down\tSystem\tVolume Down\t/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ "
      "6.25%-",
      "system.quit-all\tSystem\tQuit All Applications\t@quit-all",
      "system.kill-process\tSystem\tKill Process\t@view",
      "system.mute\tSystem\tToggle Mute\t/usr/bin/wpctl set-mute @DEFAULT_AUDIO_SINK@ toggle",
  };
  for (size_t i = 0; i < 18; ++i) {
    const std::string w = want[i];
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test.
    if (w.back() == ' ') {
      EXPECT_EQ(got[i].rfind(w, 0), 0u) << got[i];  // the script follows as one argument
    } else {
      EXPECT_EQ(got[i], w);
    }
  }
  // Rows 9 to 12 are the four script rows matched only by prefix above, so the program each script
  // calls is checked here.
  EXPECT_NE(got[9].find("/usr/bin/gsettings set org.gnome.desktop.interface color-scheme"),
            std::string::npos);
  EXPECT_NE(got[10].find("/usr/bin/gsettings set org.gtk.gtk4.Settings.FileChooser show-hidden"),
            std::string::npos);
  EXPECT_NE(got[11].find("/usr/bin/gio mount -e"), std::string::npos);
  EXPECT_NE(got[12].find("/usr/bin/nmcli radio wifi"), std::string::npos);

  // Where only PulseAudio's tool is installed, the volume rows use it.
  std::remove(sb.path("root/usr/bin/wpctl").c_str());
  sb.program("/usr/bin/pactl");
  got = lines(sb.system({"list"}).out);
  // PulseAudio counts 65536 as full volume, so 4096 is the same 6.25% step that wpctl is given as
  // a percentage.
  EXPECT_EQ(got[13],
            "system.volume-up\tSystem\tVolume Up\t/usr/bin/pactl set-sink-volume "
            "@DEFAULT_SINK@ +4096");
  EXPECT_EQ(got[17],
            "system.mute\tSystem\tToggle Mute\t/usr/bin/pactl set-sink-mute "
            "@DEFAULT_SINK@ toggle");
}

TEST(SystemCli, DryRunsAreLoggedAndPrinted) {
  SysBox sb;
  sb.allPrograms();
  sb.env["KS_DRYRUN"] = "1";
  // `line` is the id, a tab and the command text; the same string is expected on stderr behind a
  // prefix and in the log. `do` takes the volume level as its own argument, while a hotkey carries
  // it at the end of the id.
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"do", "system.sleep"}, "system.sleep\t/usr/bin/systemctl suspend"},
      {{"do", "system.set-volume", "30"},
       "system.set-volume\t/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 30%"},
      {{"do", "system.lock-screen"}, "system.lock-screen\tloginctl lock-session"},
      {{"do", "system.restart"}, "system.restart\t/usr/bin/systemctl reboot"},
      {{"do", "system.show-desktop"}, "system.show-desktop\t_NET_SHOWING_DESKTOP toggle"},
      {{"hotkey", "system.set-volume.40"},
       "system.set-volume\t/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 40%"},
  };
  std::string log;
  for (const auto& c : cases) {
    auto r = sb.system(c.args);
    EXPECT_EQ(r.status, 0) << c.line << r.err;
    EXPECT_EQ(r.err, std::string("kestrun: dry run: ") + c.line + "\n");
    EXPECT_EQ(r.out, "");
    // The log is appended to across runs, so after the third case it must hold exactly the first
    // three lines in order.
    log += std::string(c.line) + "\n";
    EXPECT_EQ(sb.read("data/dryrun.log"), log);
  }
  // A confirmed command from a hotkey waits for its view; nothing runs.
  for (const char* cid : {"system.restart", "system.restart.confirm"}) {
    // The same system.restart given to `do` above was logged at once; only the hotkey route stops
    // to ask, and adding .confirm to the id does not get around that.
    auto r = sb.system({"hotkey", cid});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(sb.read("data/dryrun.log"), log);
  EXPECT_EQ(sb.read("ran"), "");
}

TEST(SystemCli, FailuresAndExitStatuses) {
  SysBox sb;
  auto r = sb.system({"do", "system.nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no such command system.nope\n");
  // A missing level counts as an unknown command with status 1, not as a usage error with status
  // 2.
  r = sb.system({"do", "system.set-volume"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no such command system.set-volume\n");
  // A hotkey id with a level above 100 is refused, whereas `do` with 250 is brought down to 100%
  // in the next test.
  EXPECT_EQ(sb.system({"hotkey", "system.set-volume.150"}).status, 1);
  EXPECT_EQ(sb.system({"hotkey", "nothing.here"}).status, 1);
  r = sb.system({"do", "system.wifi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kestrun: system: nmcli is not installed (Toggle Wi-Fi needs it: install the "
            "package network-manager)\n");
  r = sb.system({"do", "system.set-volume", "20"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "kestrun: system: Neither wpctl nor pactl is installed (Set Volume needs one of them: "
            "install wireplumber or pulseaudio-utils)\n");
}

TEST(SystemCli, DoRunsTheProgramAndWaits) {
  SysBox sb;
  sb.allPrograms();
  auto r = sb.system({"do", "system.shut-down"});
  EXPECT_EQ(r.status, 0) << r.err;
  // `do` returns only after the program has exited, so the note can be read at once without
  // polling.
  EXPECT_EQ(sb.read("ran"), "systemctl poweroff\n");
  r = sb.system({"do", "system.set-volume", "250"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.read("ran"), "systemctl poweroff\nwpctl set-volume @DEFAULT_AUDIO_SINK@ 100%\n");
}

// The module in the headless launcher: rows, the confirmation view and its guard.
TEST(SystemLauncher, ConfirmationViewInThePanel) {
  SysBox sb;
  sb.allPrograms();
  sb.env["KS_DRYRUN"] = "1";
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  auto dump = gui.snapshot("restart|nopng");
  EXPECT_NE(dump.find("> Restart {system.restart}\n"), std::string::npos) << dump;
  // "@same" in place of a query goes on from the panel as the last snapshot left it, so this
  // Return lands on the selected Restart row.
  dump = gui.snapshot("@same|enter|nopng");
  EXPECT_EQ(dump.rfind("?  [↩ to confirm, esc to cancel]\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("> Restart | No apps are open {system.restart.confirm}\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("= ↩ Restart   esc Cancel\n"), std::string::npos) << dump;
  // Return runs it once the view has been up for 0.3 s (an earlier one is ignored).
  EXPECT_TRUE(waitFor([&] {
    gui.snapshot("@same|enter|nopng");
    return !sb.read("data/dryrun.log").empty();
  }));
  EXPECT_EQ(sb.read("data/dryrun.log"), "system.restart\t/usr/bin/systemctl reboot\n");

  dump = gui.snapshot("vol 35|nopng");
  EXPECT_NE(dump.find("> Set Volume to 35% {system.set-volume.35}\n"), std::string::npos) << dump;
  // Set Volume asks for no confirmation, so a single Return is enough here.
  gui.snapshot("@same|enter|nopng");
  EXPECT_EQ(sb.read("data/dryrun.log"),
            "system.restart\t/usr/bin/systemctl reboot\n"
            "system.set-volume\t/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 35%\n");
}

TEST(SystemLauncher, AMissingProgramIsShownInThePanel) {
  SysBox sb;
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive()) << gui.stderrText();
  auto dump = gui.snapshot("toggle wi|enter|nopng");
  EXPECT_NE(dump.find("> nmcli is not installed | Toggle Wi-Fi needs it: install the package "
                      "network-manager\n"),
            std::string::npos)
      << dump;
  dump = gui.snapshot("wifi|nopng");
  EXPECT_NE(dump.find("{system.info.wifi}"), std::string::npos) << dump;
  // The Wi-Fi state is looked up apart from the first drawing of the row, so the panel is
  // refreshed until the text arrives.
  EXPECT_TRUE(waitFor([&] {
    return gui.snapshot("@same|refresh|nopng").find("Unknown (nmcli is not installed) | Wi-Fi") !=
           std::string::npos;
  }));
}

}  // namespace
