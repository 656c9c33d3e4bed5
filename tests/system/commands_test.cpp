// The command table inside the process: rows for queries, the run entry, the executor with
// its dry runs and missing programs, and the confirmation view.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "env.h"

namespace {

TEST(SystemRows, VolumeQueriesGiveOneRowAndNothingElse) {
  SysEnv env;
  // The whole query has to fit: a volume word, optional blanks, an optional plus, a number from 0
  // to 100 and at most one percent sign. "vol40" and "set  volume\t7" pass; "vol 40%%", "vol 4 0"
  // and "volumes 40" do not.
  const struct {
    const char* query;
    int level;  // -1: no volume row
  } cases[] = {
      {"vol 40", 40},        {"vol40", 40},        {"volume 40%", 40}, {"set volume 0", 0},
      {"set  volume\t7", 7}, {"volume +100", 100}, {"vol 40%%", -1},   {"vol 101", -1},
      {"vol -1", -1},        {"vol 4 0", -1},      {"volume up", -1},  {"vol 99999999999999", -1},
      {"volumes 40", -1},
  };
  for (const auto& c : cases) {
    auto rows = env.rows(c.query);
    auto volume = rowWithId(rows, "system.set-volume." + std::to_string(c.level));
    if (c.level < 0) {
      // Looks for a volume row of any level, so a query such as "vol 101" may not be turned into a
      // row for 100 either. Rows with other ids are allowed here.
      for (auto& r : rows) EXPECT_NE(r->cid->rfind("system.set-volume.", 0), 0u) << c.query;
      continue;
    }
    // A valid level leaves out the table rows as well, although "volume" would also find Volume Up
    // and Volume Down.
    ASSERT_EQ(rows.size(), 1u) << c.query;
    ASSERT_TRUE(volume) << c.query;
    EXPECT_EQ(volume->title, "Set Volume to " + std::to_string(c.level) + "%");
    EXPECT_EQ(*volume->glyph, "♪");
    EXPECT_EQ(*volume->type, "System");
    EXPECT_EQ(volume->score, 10000);
  }
  // "volume up" has no number, so it falls through to the ordinary search of the table.
  auto up = rowWithId(env.rows("volume up"), "system.volume-up");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->title, "Volume Up");
}

TEST(SystemRows, TableRowsCarryTheirVerbs) {
  SysEnv env;
  auto restart = rowWithId(env.rows("restart"), "system.restart");
  ASSERT_TRUE(restart);
  // The verb tells what Return does: "Continue…" for a command that asks first and "Open" for one
  // that leads to a view. A row that runs at once, such as Sleep, carries none.
  EXPECT_EQ(*restart->verb, "Continue…");
  EXPECT_EQ(*restart->glyph, "↻");
  EXPECT_EQ(*restart->type, "System");
  EXPECT_GT(restart->score, 0);
  auto kill = rowWithId(env.rows("kill"), "system.kill-process");
  ASSERT_TRUE(kill);
  EXPECT_EQ(kill->title, "Kill Process");
  EXPECT_EQ(*kill->verb, "Open");
  auto sleep = rowWithId(env.rows("sleep"), "system.sleep");
  ASSERT_TRUE(sleep);
  EXPECT_FALSE(sleep->verb);
  // Keywords find rows their titles do not: "reboot" is Restart's.
  EXPECT_TRUE(rowWithId(env.rows("reboot"), "system.restart"));
  EXPECT_TRUE(env.rows("zzzq").empty());
}

TEST(SystemRows, ActivatingRowsRunsOpensOrAsksFirst) {
  SysEnv env;
  env.allPrograms();
  env.dryRun(true);
  rowWithId(env.rows("sleep"), "system.sleep")->run(false);
  EXPECT_EQ(env.dryLog(), "system.sleep\t/usr/bin/systemctl suspend\n");
  // `calls` notes what was asked of the panel, in order. A command that ran hides it; the two rows
  // activated next push a view and leave the panel open.
  EXPECT_EQ(env.calls, (std::vector<std::string>{"hide"}));
  rowWithId(env.rows("restart"), "system.restart")->run(false);
  rowWithId(env.rows("kill"), "system.kill-process")->run(false);
  EXPECT_EQ(env.calls, (std::vector<std::string>{"hide", "push Restart?", "push Kill Process"}));
  // Index 0 is enough, since a valid volume query gives a single row.
  env.rows("vol 40")[0]->run(false);
  EXPECT_EQ(env.dryLog(),
            "system.sleep\t/usr/bin/systemctl suspend\n"
            "system.set-volume\t/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 40%\n");
  EXPECT_EQ(env.calls.back(), "hide");
}

// Every row logs, in a dry run, the command it would really run.
TEST(SystemRun, DryRunsLogTheRealCommandLines) {
  SysEnv env;
  env.allPrograms();
  env.dryRun(true);
  // Without a session id the log-out command fails, and the loop below would stop there.
  ksSetEnv("XDG_SESSION_ID", "c2");
  // The second app has no id, so the quit-all line names it by its process number: "terminate
  // org.gnome.Nautilus 41".
  env.workspace().running = {{"Files", "/a/org.gnome.Nautilus.desktop", 40, "org.gnome.Nautilus"},
                             {"Tool", "", 41, ""}};
  const std::pair<const char*, const char*> expected[] = {
      {"sleep", "/usr/bin/systemctl suspend"},
      {"sleep-displays", "/usr/bin/xset dpms force off"},
      {"lock-screen", "loginctl lock-session"},
      {"screen-saver", "/usr/bin/xdg-screensaver activate"},
      {"log-out", "/usr/bin/loginctl terminate-session c2"},
      {"restart", "/usr/bin/systemctl reboot"},
      {"shut-down", "/usr/bin/systemctl poweroff"},
      {"empty-trash", "/usr/bin/gio trash --empty"},
      {"show-desktop", "_NET_SHOWING_DESKTOP toggle"},
      {"volume-up", "/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 6.25%+"},
      {"volume-down", "/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 6.25%-"},
      {"quit-all", "terminate org.gnome.Nautilus 41"},
      {"mute", "/usr/bin/wpctl set-mute @DEFAULT_AUDIO_SINK@ toggle"},
  };
  std::string want;
  for (auto [id, text] : expected) {
    const std::string cid = std::string("system.") + id;
    // Restart, Log Out and the like run here without a question. Asking first is done by the rows
    // and by systemRun, so whoever calls runSystemCommand directly skips the confirmation.
    ASSERT_TRUE(runSystemCommand(cid, *findSystemCommand(cid), false)) << id;
    want += cid + "\t" + text + "\n";
  }
  // These rows are {"/bin/sh", "-c", script}. The expected text is taken from the table itself, so
  // this checks only the logging; what the scripts do is tested by SystemScripts below.
  for (const char* id : {"dark-mode", "hidden-files", "eject-all", "wifi"}) {
    const std::string cid = std::string("system.") + id;
    const SysCommand& row = *findSystemCommand(cid);
    ASSERT_TRUE(runSystemCommand(cid, row, false));
    want += cid + "\t/bin/sh -c " + row.argv[2] + "\n";
  }
  // The Kill Process row only opens its view.
  EXPECT_TRUE(
      runSystemCommand("system.kill-process", *findSystemCommand("system.kill-process"), false));
  // The order counts, and the Kill Process call must have added no line.
  EXPECT_EQ(env.dryLog(), want);
  EXPECT_EQ(env.ran(), "");  // nothing ran
  // Show Desktop and Quit All go through the workspace and start no program, so its log has to be
  // checked separately from `ran`.
  EXPECT_TRUE(env.workspace().log.empty());
  // runSystemCommand returns true for the Kill Process row but pushes nothing itself; the view
  // comes from the row's own action or from systemRun.
  EXPECT_TRUE(env.pushed.empty());
}

TEST(SystemRun, CommandsRunTheirProgramsWithTheirArguments) {
  SysEnv env;
  env.allPrograms();
  // The last argument makes the call wait for the program, so `ran` is complete as soon as it
  // returns.
  ASSERT_TRUE(runSystemCommand("system.restart", *findSystemCommand("system.restart"), true));
  EXPECT_EQ(env.ran(), "systemctl reboot\n");
  // Without waiting, the launcher stays busy until the program has exited.
  ASSERT_TRUE(runSystemCommand("system.mute", *findSystemCommand("system.mute"), false));
  EXPECT_EQ(env.busy, 1);
  EXPECT_TRUE(env.settle([&] { return env.busy == 0; }));
  EXPECT_EQ(env.ran(), "systemctl reboot\nwpctl set-mute @DEFAULT_AUDIO_SINK@ toggle\n");

  ASSERT_TRUE(
      runSystemCommand("system.show-desktop", *findSystemCommand("system.show-desktop"), true));
  env.workspace().running = {{"Files", "", 40, "nautilus"}, {"Edit", "", 41, ""}};
  ASSERT_TRUE(runSystemCommand("system.quit-all", *findSystemCommand("system.quit-all"), true));
  // The second entry has two blanks because the app's id is empty: "quit", the empty id, then 41.
  // An app without an id is still asked to quit, by its process number.
  EXPECT_EQ(env.workspace().log,
            (std::vector<std::string>{"show-desktop", "quit nautilus 40", "quit  41"}));
}

TEST(SystemRun, PactlStandsInWhenWpctlIsMissing) {
  SysEnv env;
  env.program("/usr/bin/pactl");
  // The "--" ends pactl's options; without it the negative amount -4096 would be taken for one.
  const std::pair<const char*, const char*> rows[] = {
      {"system.volume-up", "/usr/bin/pactl set-sink-volume @DEFAULT_SINK@ +4096"},
      {"system.volume-down", "/usr/bin/pactl set-sink-volume @DEFAULT_SINK@ -- -4096"},
      {"system.mute", "/usr/bin/pactl set-sink-mute @DEFAULT_SINK@ toggle"},
  };
  for (auto [cid, text] : rows) EXPECT_EQ(commandText(*findSystemCommand(cid)), text);
  // The level is passed as a percentage to either tool; only the steps up and down differ in unit.
  EXPECT_EQ(volumeCommandLine(30), (std::vector<std::string>{"/usr/bin/pactl", "set-sink-volume",
                                                             "@DEFAULT_SINK@", "30%"}));
  ASSERT_TRUE(setVolume(30, true));
  ASSERT_TRUE(
      runSystemCommand("system.volume-down", *findSystemCommand("system.volume-down"), true));
  EXPECT_EQ(env.ran(),
            "pactl set-sink-volume @DEFAULT_SINK@ 30%\n"
            "pactl set-sink-volume @DEFAULT_SINK@ -- -4096\n");
  // With both installed, wpctl is the one.
  env.program("/usr/bin/wpctl");
  // The tool is looked up again on each call and not remembered, so the same row switches from
  // pactl to wpctl within one process.
  EXPECT_EQ(commandText(*findSystemCommand("system.mute")),
            "/usr/bin/wpctl set-mute @DEFAULT_AUDIO_SINK@ toggle");
  // Levels beyond the range stop at its ends.
  env.dryRun(true);
  // setVolume clamps, 150 to 100 and -3 to 0, whereas systemRun refuses an id with such a level.
  setVolume(150, true);
  setVolume(-3, true);
  EXPECT_EQ(env.dryLog(),
            "system.set-volume\t/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 100%\n"
            "system.set-volume\t/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 0%\n");
}

// A command whose program is missing says so in the launcher, also in a dry run, and runs
// nothing.
TEST(SystemRun, MissingProgramsAreShownNotSkipped) {
  // The root holds no programs at all, so each lookup below fails.
  SysEnv env;
  const struct {
    const char* cid;
    const char* message;
    const char* detail;
  } cases[] = {
      {"system.wifi", "nmcli is not installed",
       "Toggle Wi-Fi needs it: install the package network-manager"},
      {"system.volume-up", "Neither wpctl nor pactl is installed",
       "Volume Up needs one of them: install wireplumber or pulseaudio-utils"},
      {"system.lock-screen", "Neither loginctl nor xdg-screensaver is installed",
       "Lock Screen needs one of them: install systemd or xdg-utils"},
      {"system.sleep", "systemctl is not installed", "Sleep needs it: install the package systemd"},
      {"system.dark-mode", "gsettings is not installed",
       "Toggle Dark Mode needs it: install the package libglib2.0-bin"},
  };
  // The lookup comes before the dry-run branch, so both passes must give the same message.
  for (bool dry : {false, true}) {
    env.dryRun(dry);
    for (const auto& c : cases) {
      // Both lists grow with each call, and the size check below counts the calls of a single
      // case.
      env.pushed.clear();
      env.calls.clear();
      EXPECT_FALSE(runSystemCommand(c.cid, *findSystemCommand(c.cid), false)) << c.cid;
      // One "show" and one push: the command may have come from a hotkey with the panel hidden, so
      // the panel has to be brought up for the message to be seen.
      ASSERT_EQ(env.calls.size(), 2u) << c.cid;
      EXPECT_EQ(env.calls[0], "show");
      ViewP v = env.last();
      EXPECT_EQ(*v->title, findSystemCommand(c.cid)->title);
      // The message is the only row of the pushed view, with the advice on what to install as its
      // second line.
      CmdP row = onlyRow(v, "");
      ASSERT_TRUE(row);
      EXPECT_EQ(row->title, c.message);
      EXPECT_EQ(*row->sub, c.detail);
      EXPECT_EQ(*row->verb, "Close");
    }
  }
  env.dryRun(false);
  env.pushed.clear();
  EXPECT_FALSE(setVolume(40, false));
  EXPECT_EQ(onlyRow(env.last(), "")->title, "Neither wpctl nor pactl is installed");
  // Still empty after the dry pass above: a command whose program is missing is not logged as if
  // it would have run.
  EXPECT_EQ(env.dryLog(), "");
  // A command that did not start must not count as running, or the launcher would stay busy for
  // good.
  EXPECT_EQ(env.busy, 0);

  // A row activated from the list keeps the panel open on the message.
  env.calls.clear();
  rowWithId(env.rows("wifi"), "system.wifi")->run(false);
  // There is no "hide" here, unlike after a row that succeeded; hiding the panel would take the
  // message away with it.
  EXPECT_EQ(env.calls, (std::vector<std::string>{"show", "push Toggle Wi-Fi"}));
}

TEST(SystemRun, AProgramThatCannotStartIsReported) {
  SysEnv env;
  // The file exists and is executable, so the lookup succeeds and the failure comes only at the
  // start. The system then reports the missing interpreter as "No such file or directory",
  // although systemctl itself is there.
  env.sb.write("root/usr/bin/systemctl", "#!/nonexistent/interpreter\n");
  chmod(env.sb.path("root/usr/bin/systemctl").c_str(), 0755);
  // Even without waiting, a failed start is known before the call returns, so the result is false
  // and `busy` stays at 0.
  EXPECT_FALSE(runSystemCommand("system.sleep", *findSystemCommand("system.sleep"), false));
  CmdP row = onlyRow(env.last(), "");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "Couldn't run systemctl");
  EXPECT_EQ(*row->sub, "No such file or directory");
  EXPECT_EQ(env.busy, 0);
}

TEST(SystemRun, LockFallsBackToTheScreensaverTool) {
  SysEnv env;
  env.program("/usr/bin/loginctl", "exit 1");
  env.program("/usr/bin/xdg-screensaver");
  ASSERT_TRUE(
      runSystemCommand("system.lock-screen", *findSystemCommand("system.lock-screen"), true));
  EXPECT_EQ(env.ran(), "loginctl lock-session\nxdg-screensaver lock\n");
  std::remove(env.sb.path("ran").c_str());
  // Written again without "exit 1", loginctl now succeeds and the screensaver tool must not be
  // called.
  env.program("/usr/bin/loginctl");
  ASSERT_TRUE(
      runSystemCommand("system.lock-screen", *findSystemCommand("system.lock-screen"), false));
  EXPECT_TRUE(env.settle([&] { return env.busy == 0; }));
  EXPECT_EQ(env.ran(), "loginctl lock-session\n");
}

TEST(SystemRun, LogOutNeedsTheSession) {
  SysEnv env;
  env.allPrograms();
  // All programs are present, so the missing session id is the only thing that can stop the
  // command. It is reported in a view, just like a missing program.
  EXPECT_FALSE(runSystemCommand("system.log-out", *findSystemCommand("system.log-out"), true));
  EXPECT_EQ(onlyRow(env.last(), "")->title, "No login session to end");
  EXPECT_EQ(env.ran(), "");
  ksSetEnv("XDG_SESSION_ID", "4");
  EXPECT_TRUE(runSystemCommand("system.log-out", *findSystemCommand("system.log-out"), true));
  EXPECT_EQ(env.ran(), "loginctl terminate-session 4\n");
}

TEST(SystemRunEntry, RoutesCommandIds) {
  SysEnv env;
  env.allPrograms();
  env.dryRun(true);
  // Confirmed commands show their view whatever the id says.
  for (const char* cid : {"system.restart", "system.restart.confirm"}) {
    env.calls.clear();
    // The suffix .confirm does not count as an answer: both ids end at the question. "show" comes
    // first because an id can arrive while the panel is hidden; a row activated in the open panel
    // pushes without it.
    EXPECT_TRUE(systemRun(cid));
    EXPECT_EQ(env.calls, (std::vector<std::string>{"show", "push Restart?"})) << cid;
  }
  // Whatever follows "system.kill." only opens the view; an id with a process number in it does
  // not end that process.
  for (const char* cid : {"system.kill-process", "system.kill.123", "system.kill.sort"}) {
    env.calls.clear();
    EXPECT_TRUE(systemRun(cid));
    EXPECT_EQ(env.calls, (std::vector<std::string>{"show", "push Kill Process"})) << cid;
  }
  env.calls.clear();
  EXPECT_TRUE(systemRun("system.info.ip.eth0"));
  EXPECT_EQ(env.calls, (std::vector<std::string>{"show", "push System Info"}));
  // Refused are levels outside 0 to 100, an empty level, an unknown name, the bare prefix, an
  // empty app id and an id that does not start with "system.".
  for (const char* cid : {"system.set-volume.150", "system.set-volume.-1", "system.set-volume.",
                          "system.nope", "system.", "system.quit.", "window.left"}) {
    EXPECT_FALSE(systemRun(cid)) << cid;
  }
  EXPECT_TRUE(systemRun("system.set-volume.40"));
  EXPECT_TRUE(systemRun("system.sleep"));
  // App ids contain dots themselves, so everything behind "system.quit." is the app id and is not
  // split further.
  EXPECT_TRUE(systemRun("system.quit.org.gnome.Nautilus"));
  // For an app id the trailing .confirm is cut off before use: the log shows both the command and
  // the app without it. Unlike system.restart.confirm, this id acts at once.
  EXPECT_TRUE(systemRun("system.force-quit.org.gnome.Nautilus.confirm"));
  EXPECT_EQ(env.dryLog(),
            "system.set-volume\t/usr/bin/wpctl set-volume @DEFAULT_AUDIO_SINK@ 40%\n"
            "system.sleep\t/usr/bin/systemctl suspend\n"
            "system.quit.org.gnome.Nautilus\tterminate org.gnome.Nautilus\n"
            "system.force-quit.org.gnome.Nautilus\tforceTerminate org.gnome.Nautilus\n");
}

TEST(SystemConfirm, ViewAndItsGuard) {
  SysEnv env;
  env.allPrograms();
  env.dryRun(true);
  // The guard against an early Return counts from the moment the view is made, so the clock steps
  // below are measured from here.
  ViewP v = confirmView(*findSystemCommand("system.restart"));
  EXPECT_EQ(*v->title, "Restart?");
  EXPECT_EQ(*v->placeholder, "↩ to confirm, esc to cancel");
  EXPECT_EQ(*v->hint, "↩ Restart   esc Cancel");
  // Typed text does not filter this view; the one row stays whatever is typed.
  for (const char* typed : {"", "anything"}) {
    CmdP row = onlyRow(v, typed);
    ASSERT_TRUE(row);
    EXPECT_EQ(*row->cid, "system.restart.confirm");
    EXPECT_EQ(row->title, "Restart");
    EXPECT_EQ(*row->sub, "No apps are open");
    EXPECT_EQ(*row->glyph, "↻");
    EXPECT_EQ(*row->type, "System");
    EXPECT_EQ(*row->verb, "Restart");
  }
  // A Return still held from the row that opened the view does nothing.
  env.clock += 299'999'999;
  // One nanosecond short of 0.3 s (300,000,000 ns), so the Return is dropped. It does not hide the
  // panel either, and the view stays up for a later one.
  onlyRow(v, "")->run(false);
  EXPECT_EQ(env.dryLog(), "");
  EXPECT_TRUE(env.calls.empty());
  // Now exactly 300,000,000 ns have passed, which is enough: the limit itself already counts as
  // late enough.
  env.clock += 1;
  onlyRow(v, "")->run(false);
  EXPECT_EQ(env.dryLog(), "system.restart\t/usr/bin/systemctl reboot\n");
  EXPECT_EQ(env.calls, (std::vector<std::string>{"hide"}));
}

TEST(SystemConfirm, EffectMessagesForAppsDisksAndFiles) {
  SysEnv env;
  auto message = [](const char* cid) { return effectMessage(*findSystemCommand(cid)); };
  EXPECT_EQ(message("system.quit-all"), "No apps to quit");
  EXPECT_EQ(message("system.log-out"), "No apps are open");
  EXPECT_EQ(message("system.eject-all"), "No ejectable disks are mounted");
  EXPECT_EQ(message("system.hidden-files"), "File managers and file dialogs switch at once");
  // Three entries but two counted: the last has this process's own number and is left out, so that
  // the launcher does not list itself. An app without a name is shown as "?".
  env.workspace().running = {{"Files", "", 40, "nautilus"},
                             {"", "", 41, "x"},
                             {"kestrun", "", static_cast<int>(getpid()), "kestrun"}};
  env.workspace().disks = {"STICK"};
  EXPECT_EQ(message("system.quit-all"), "2 apps: Files, ?");
  EXPECT_EQ(message("system.shut-down"), "2 open apps will be asked to quit first");
  EXPECT_EQ(message("system.eject-all"), "1 disk: STICK");
  // Keeps only Files, to reach the singular wording; the disks go from one to two for the plural.
  env.workspace().running.resize(1);
  env.workspace().disks = {"STICK", "Backup"};
  EXPECT_EQ(message("system.restart"), "1 open app will be asked to quit first");
  EXPECT_EQ(message("system.quit-all"), "1 app: Files");
  EXPECT_EQ(message("system.eject-all"), "2 disks: STICK, Backup");
}

TEST(SystemConfirm, TrashCountThenSize) {
  SysEnv env;
  // The default folder is the freedesktop Trash of the data folder; one never made is empty.
  EXPECT_EQ(sysTrashFolder(), env.sb.path("xdg-data/Trash/files"));
  EXPECT_EQ(effectMessage(*findSystemCommand("system.empty-trash")), "The Trash is already empty");

  // KS_TRASH takes the place of the default folder from here on.
  ksSetEnv("KS_TRASH", env.sb.path("trash").c_str());
  std::filesystem::create_directories(env.sb.path("trash"));
  const SysCommand& row = *findSystemCommand("system.empty-trash");
  EXPECT_EQ(effectMessage(row), "The Trash is already empty");

  env.sb.write("trash/.DS_Store", "x");
  // .DS_Store is not counted as an item, but it does keep the folder from being called empty,
  // hence "0 items".
  EXPECT_EQ(effectMessage(row), "0 items deleted for good");
  env.sb.write("trash/report.pdf", std::string(6000, 'r'));
  env.sb.write("trash/photos/a.jpg", std::string(9000, 'a'));
  EXPECT_EQ(effectMessage(row), "2 items deleted for good");

  // The expected size is the space taken on disk: st_blocks counts units of 512 bytes. .DS_Store
  // and the photos folder itself are included, although the item count leaves .DS_Store out; the
  // Trash folder's own blocks are not.
  uint64_t bytes = 0;
  for (const char* p :
       {"trash/.DS_Store", "trash/report.pdf", "trash/photos", "trash/photos/a.jpg"}) {
    struct stat st;
    ASSERT_EQ(lstat(env.sb.path(p).c_str(), &st), 0);
    bytes += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  EXPECT_EQ(sysFolderSize(env.sb.path("trash"), 1000), bytes);
  ViewP v = confirmView(row);
  // The view opens with the count alone, because adding up the sizes can take long and must not
  // hold it up.
  EXPECT_EQ(*onlyRow(v, "")->sub, "2 items deleted for good");
  // The size arrives later and replaces the text in place; the single "refresh" checked below is
  // what makes the panel draw the new text.
  EXPECT_TRUE(env.settle([&] { return *onlyRow(v, "")->sub != "2 items deleted for good"; }));
  EXPECT_EQ(*onlyRow(v, "")->sub, "2 items, " + fileSizeText(bytes) + ", deleted for good");
  EXPECT_EQ(env.calls, (std::vector<std::string>{"refresh"}));

  // A view closed before the size is known keeps nothing.
  ViewP closed = confirmView(row);
  closed->closed();
  // Runs whatever was already queued for the main thread, so a size that came in after closing
  // would show up in the next check.
  ksDrainMainQueue();
  EXPECT_EQ(*onlyRow(closed, "")->sub, "");

  // A Trash that cannot be listed is still offered.
  ksSetEnv("KS_TRASH", env.sb.path("trash/report.pdf").c_str());
  // KS_TRASH now names a regular file, which cannot be listed as a folder. Failing to list gives
  // its own message and must not be mistaken for an empty Trash.
  EXPECT_EQ(effectMessage(row),
            "Everything in the Trash, deleted for good (counting it needs Full Disk Access)");
}

TEST(SystemConfirm, SizeCountingStopsAtTheFileLimit) {
  SysEnv env;
  // All five files have the same length, so it does not matter which of them are counted before
  // the limit is reached.
  for (int i = 0; i < 5; ++i) env.sb.write("many/f" + std::to_string(i), std::string(20000, 'x'));
  struct stat st;
  ASSERT_EQ(lstat(env.sb.path("many/f0").c_str(), &st), 0);
  const uint64_t one = static_cast<uint64_t>(st.st_blocks) * 512;
  // At the limit the sum so far is returned, here three files' worth, and not an error. The result
  // is then a lower bound of the real size.
  EXPECT_EQ(sysFolderSize(env.sb.path("many"), 3), 3 * one);
  // Exactly five files' worth also shows that the folder's own blocks are left out.
  EXPECT_EQ(sysFolderSize(env.sb.path("many"), 200001), 5 * one);
  // A folder that does not exist has size 0.
  EXPECT_EQ(sysFolderSize(env.sb.path("none"), 10), 0u);
}

TEST(SystemText, CountsAndSizes) {
  // Only 1 takes the singular; otherwise an s is added at the end of the phrase, so "open app"
  // becomes "open apps".
  EXPECT_EQ(countText(1, "item"), "1 item");
  EXPECT_EQ(countText(0, "item"), "0 items");
  EXPECT_EQ(countText(3, "open app"), "3 open apps");
  // Units go in steps of 1000. Kilobytes are rounded to whole numbers, and the unit is chosen
  // after rounding: 999499 gives 999 KB, but 999500 would round to 1000 KB and so becomes 1 MB. In
  // the same way 999996000 becomes 1 GB. Zeros at the end of a fraction are dropped.
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "Zero KB"},         {1, "1 byte"},
      {999, "999 bytes"},     {1000, "1 KB"},
      {1499, "1 KB"},         {1501, "2 KB"},
      {999499, "999 KB"},     {999500, "1 MB"},
      {1200000, "1.2 MB"},    {1000000000, "1 GB"},
      {1200000000, "1.2 GB"}, {123450000000, "123.45 GB"},
      {999996000, "1 GB"},    {2500000000000, "2.5 TB"},
  };
  for (auto [bytes, text] : sizes) EXPECT_EQ(fileSizeText(bytes), text) << bytes;
}

// The shell scripts behind four rows, run against stand-in programs.
class SystemScripts : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so "state" and `ran` do not carry over from one to
  // the next.
  SysEnv env;
  // Runs the row's script with its programs replaced by the stand-ins below the root.
  void run(const char* cid) {
    // A copy, so the replacements below do not reach the command table.
    std::string script = findSystemCommand(cid)->argv[2];
    // The scripts name their programs by plain absolute paths that do not go through the root.
    // Left unreplaced, they would start the real tools of the machine the tests run on.
    for (const char* p : {"/usr/bin/gsettings", "/usr/bin/nmcli", "/usr/bin/gio"}) {
      const std::string stand = env.sb.path("root") + p;
      // The replacement ends in the very path being searched for, so the search has to go on
      // behind it; starting again at `at` would find the same text over and over.
      for (size_t at = 0; (at = script.find(p, at)) != std::string::npos; at += stand.size()) {
        script.replace(at, std::strlen(p), stand);
      }
    }
    // A failed ASSERT leaves only this helper, and the test that called it goes on to its own
    // checks.
    ASSERT_EQ(ksRun({"/bin/sh", "-c", script}, "", 20).status, 0);
  }
  std::string state() const { return env.sb.read("state"); }
};

TEST_F(SystemScripts, SettingsFlipBackAndForth) {
  // gsettings keeps its one value in the file "state".
  env.program("/usr/bin/gsettings", "case \"$1\" in get) cat '" + env.sb.path("state") +
                                        "' 2>/dev/null;; set) printf %s "
                                        "\"$4\" > '" +
                                        env.sb.path("state") + "';; esac");
  // There is no state file yet, so the get prints nothing; an unset value counts as not dark and
  // the script turns dark on.
  run("system.dark-mode");
  EXPECT_EQ(state(), "prefer-dark");
  env.sb.write("state", "'prefer-dark'");
  run("system.dark-mode");
  EXPECT_EQ(state(), "default");
  std::remove(env.sb.path("state").c_str());
  run("system.hidden-files");
  EXPECT_EQ(state(), "true");
  run("system.hidden-files");
  EXPECT_EQ(state(), "false");
  EXPECT_NE(env.ran().find("gsettings set org.gtk.gtk4.Settings.FileChooser show-hidden true\n"),
            std::string::npos);
}

TEST_F(SystemScripts, WifiRadioFlips) {
  // Only the status query prints the state. The closing "exit 0" is needed because for other calls
  // the test in brackets fails and would become the exit status.
  env.program("/usr/bin/nmcli",
              "[ \"$1 $2 $3\" = '-t radio wifi' ] && cat '" + env.sb.path("state") + "'; exit 0");
  env.sb.write("state", "enabled\n");
  run("system.wifi");
  env.sb.write("state", "disabled\n");
  run("system.wifi");
  EXPECT_EQ(
      env.ran(),
      "nmcli -t radio wifi\nnmcli radio wifi off\nnmcli -t radio wifi\nnmcli radio wifi on\n");
}

TEST_F(SystemScripts, EjectAllEjectsEjectableMountsOnly) {
  // What counts is the mount's own can_eject, not that of its drive or volume: Data has 1 on the
  // volume but 0 on the mount and is skipped. Shadow can be ejected but is shadowed, so it is
  // skipped too. The name "Odd -> name" holds an arrow itself, so the address must be taken from
  // behind the last one.
  env.sb.write("mounts",
               "Drive(0): USB Disk\n"
               "  Type: GProxyDrive (GProxyVolumeMonitorUDisks2)\n"
               "  can_eject=1\n"
               "  Volume(0): STICK\n"
               "    can_eject=1\n"
               "    Mount(0): STICK -> file:///media/u/STICK\n"
               "      Type: GProxyMount (GProxyVolumeMonitorUDisks2)\n"
               "      can_unmount=1\n"
               "      can_eject=1\n"
               "      is_shadowed=0\n"
               "Drive(1): Internal\n"
               "  can_eject=0\n"
               "  Volume(0): Data\n"
               "    can_eject=1\n"
               "    Mount(0): Data -> file:///mnt/data\n"
               "      can_unmount=1\n"
               "      can_eject=0\n"
               "      is_shadowed=0\n"
               "Mount(0): Shadow -> file:///media/u/Shadow\n"
               "  can_eject=1\n"
               "  is_shadowed=1\n"
               "Mount(1): Odd -> name -> file:///media/u/My%20Disk\n"
               "  can_eject=1\n"
               "  is_shadowed=0\n");
  env.program("/usr/bin/gio",
              "[ \"$1 $2\" = 'mount -li' ] && cat '" + env.sb.path("mounts") + "'; exit 0");
  run("system.eject-all");
  // The addresses are handed back just as they were listed, with %20 left encoded, and in the
  // order of the listing.
  EXPECT_EQ(env.ran(),
            "gio mount -li\n"
            "gio mount -e file:///media/u/STICK\n"
            "gio mount -e file:///media/u/My%20Disk\n");
}

}  // namespace
