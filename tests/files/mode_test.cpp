// File mode through the controller: the debounce, generations, Locate with a stand-in plocate
// and the walk, Recoll through a stand-in search service, Tab, and Recoll's set-up.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "core/switches.h"
#include "fixture.h"

using Lines = std::vector<std::string>;

namespace {

// Signal 0 only asks whether the process exists. The test for a positive pid matters because kill
// takes 0 and negative numbers as groups of processes, and servicePid is -1 when no service runs.
// An ended child still counts as alive until its parent has collected it.
bool alive(pid_t pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

pid_t pidIn(const std::string& path) {
  return static_cast<pid_t>(std::atol(ksReadFile(path).value_or("0").c_str()));
}

}  // namespace

// --- Locate ---

TEST_F(FileMode, TypingFastRunsOneSearchForTheLastText) {
  plocate({home + "/docs/abc.txt", home + "/docs/abd.txt", home + "/abc-notes.md"});
  gR->show();
  gR->enterFileMode();
  EXPECT_EQ(dump(), (Lines{"?  [Search files…]", "# Locate"}));
  // Three keystrokes, the launcher's loop running between them, all within 120 ms (a machine
  // too busy for that gets another try).
  bool quick = false;
  for (int attempt = 0; attempt < 5 && !quick; ++attempt) {
    edit("");
    // The log is emptied for each attempt, so it shows only the runs caused by this round of
    // typing.
    sb.write("standin.log", "");
    const auto t0 = std::chrono::steady_clock::now();
    for (const char* q : {"a", "ab", "abc"}) {
      edit(q);
      ksDrainMainQueue();
    }
    // The limit of 100 ms stays below the 120 ms of the debounce, so a round counts only if no
    // pause could have let an earlier text through.
    quick = std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(100);
    EXPECT_EQ(dump(), (Lines{"? abc [Search files…]", "# Searching…"}));
    // A round that was too slow is waited for as well; otherwise its search could still write to
    // the log of the next one.
    ASSERT_TRUE(loopUntil([&] { return idle(); }));
  }
  if (!quick) GTEST_SKIP() << "the machine is too busy to type three keys within 120 ms";
  // A single line in the log means a single run: "a" and "ab" never reached plocate.
  EXPECT_EQ(logLines(), (Lines{"--database " + sb.path("plocate.db") +
                               " --ignore-case --null --limit 20000 -- " + home + "/ abc"}));
  // Both names start with the query, have no date and have equally long paths. The order therefore
  // comes from a last tie-break and not from plocate's output, where abc.txt is first.
  EXPECT_EQ(dump(), (Lines{"? abc [Search files…]", "# Locate", "> abc-notes.md | ~",
                           "  abc.txt | ~/docs"}));

  // Back to an empty query: no rows, and nothing run after the debounce either.
  edit("");
  EXPECT_EQ(dump(), (Lines{"?  [Search files…]", "# Locate"}));
  bool later = false;
  // The wait of 0.3 s is well past the debounce, so a search still pending from before would have
  // shown up in the log by then.
  ksAfter(0.3, [&] { later = true; });
  ASSERT_TRUE(loopUntil([&] { return later; }));
  EXPECT_TRUE(idle());
  EXPECT_EQ(logLines().size(), 1u);
}

TEST_F(FileMode, LocateRowsAreFilteredRankedAndOpen) {
  // Five of these must not appear: the ones under .cache, Library and node_modules, the one
  // outside home, and notes.txt, which has the word only in its folder's name.
  plocate({home + "/x/myreport.txt", home + "/work/q3-report.pdf", home + "/docs/Report.pdf",
           home + "/.cache/report.tmp", home + "/Library/report.db", "/etc/report.conf",
           home + "/proj/node_modules/report.js", home + "/report/notes.txt",
           home + "/Docs/Résumé report.txt"});
  // The fixture points XDG_DATA_HOME at this folder. The entry gives q3-report.pdf a date, which
  // lifts it above the undated "Résumé report.txt" with the same penalty.
  sb.write("xdg-data/recently-used.xbel",
           "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n<bookmark href=\"file://" + home +
               "/work/q3-report.pdf\" added=\"2024-01-01T00:00:00Z\" "
               "modified=\"2024-01-01T00:00:00Z\" visited=\"2024-01-01T00:00:00Z\"/>\n</xbel>\n");
  gR->show();
  gR->enterFileMode();
  edit("REPORT");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump(), (Lines{"? REPORT [Search files…]", "# Locate", "> Report.pdf | ~/docs",
                           "  q3-report.pdf | ~/work", "  Résumé report.txt | ~/Docs",
                           "  myreport.txt | ~/x"}));
  // With KS_NOOPEN set, the path that would be opened appears as the last line of the dump, marked
  // with "@".
  ksSetEnv("KS_NOOPEN", "1");
  gR->activateSelected();
  EXPECT_EQ(dump().back(), "@ " + home + "/docs/Report.pdf");
  gR->show();
  gR->enterFileMode();
  edit("q3");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // The alternative action shows the file in its folder instead of opening it; the test's
  // workspace only logs the request.
  gR->activateAlt();
  EXPECT_EQ(ws().log, (Lines{"reveal " + home + "/work/q3-report.pdf"}));
}

TEST_F(FileMode, ANewQueryStopsTheRunningPlocate) {
  plocate({home + "/docs/report.pdf"});
  gR->show();
  gR->enterFileMode();
  edit("slow");
  ASSERT_TRUE(loopUntil([&] { return alive(pidIn(log + ".pid")); }));
  const pid_t slow = pidIn(log + ".pid");
  edit("report");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump(), (Lines{"? report [Search files…]", "# Locate", "> report.pdf | ~/docs"}));
  // The sleep lasts 60 s and this wait at most 20 s, so the process can only be gone in time if
  // the new query stopped it.
  EXPECT_TRUE(loopUntil([&] { return !alive(slow); }));
}

TEST_F(FileMode, PlocateOutputIsCutOff) {
  plocate({});
  gR->show();
  gR->enterFileMode();
  edit("endless");  // an endless stream of one path
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump(), (Lines{"? endless [Search files…]", "# Locate", "> endless.txt | ~/docs"}));
}

TEST_F(FileMode, WithoutADatabaseTheHomeFolderIsWalked) {
  // Naming a database that does not exist rules out plocate even where it is installed, which
  // leaves the walk.
  gSettings["files.locatedb"] = sb.path("no-such.db");
  for (const char* f : {"docs/Budget 2024.ods", "docs/.old/budget.ods", ".local/budget.txt",
                        "proj/node_modules/budget.js", "budget-notes.md"}) {
    sb.write(std::string("home/") + f, "x");
  }
  gR->show();
  gR->enterFileMode();
  edit("budget");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // Both names start with the word. The file budget-notes.md was written last and also has the
  // shorter path, so it leads by date as well as by length.
  EXPECT_EQ(dump(), (Lines{"? budget [Search files…]", "# Locate", "> budget-notes.md | ~",
                           "  Budget 2024.ods | ~/docs"}));
  EXPECT_TRUE(logText().empty());
  // The walk is kept for the next query of the same file mode.
  sb.write("home/budget-late.txt", "x");
  edit("budget 2024");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // The query, the heading and one row: only "Budget 2024.ods" contains both words.
  EXPECT_EQ(dump().size(), 3u);
}

// --- Recoll through the search service ---

TEST_F(FileMode, RecollKeywordPassThenMeaningPass) {
  recoll();
  gR->show();
  gR->enterFileMode();
  EXPECT_TRUE(gR->dig);
  EXPECT_EQ(dump(), (Lines{"?  [Describe what's in the file…]", "# Recoll"}));
  // The service starts with file mode and is prewarmed before the first query.
  ASSERT_TRUE(loopUntil([&] { return logLines().size() >= 2; }));
  EXPECT_EQ(logLines(),
            (Lines{"start search-service " + home + "/docs --config " + sb.path("recoll"),
                   R"({"op":"prewarm"})"}));
  edit("alpha");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // Each query has a generation number g. Its keyword request gets the id 2g and its meaning
  // request 2g+1, so a reply's id tells both the query and the pass it belongs to.
  const uint32_t g = files->generation();
  const Lines requests = logLines();
  // The start line, the prewarm request and one request for each pass; anything more would be an
  // extra search.
  ASSERT_EQ(requests.size(), 4u) << logText();
  EXPECT_EQ(
      Lines(requests.begin() + 2, requests.end()),
      (Lines{R"({"op":"search","q":"alpha","limit":40,"meaning":false,"prefix_last":true,"id":)" +
                 std::to_string(2 * g) + "}",
             R"({"op":"search","q":"alpha","limit":40,"meaning":true,"id":)" +
                 std::to_string(2 * g + 1) + "}"}));
  // The meaning reply holds both files and replaces the keyword row, so alpha-k.pdf is listed
  // once. In the row the marks around the match are gone and the line break in the excerpt has
  // become a space.
  EXPECT_EQ(dump(), (Lines{"? alpha [Describe what's in the file…]", "# Recoll",
                           "> alpha-k.pdf | ~/docs  ·  p. 3  ·  “about alpha-k.pdf here”",
                           "  alpha-m.pdf | ~/docs  ·  p. 3  ·  “about alpha-m.pdf here”"}));
  EXPECT_EQ(gR->rows.at(1).glyph, "PDF");
}

TEST_F(FileMode, MeaningReplyAlwaysWinsAnEmptyKeywordReplyDoesNot) {
  recoll();
  gR->show();
  gR->enterFileMode();
  edit("kwonly");  // keyword: one hit; meaning: none
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // The keyword hit was only provisional: the empty meaning reply clears it.
  EXPECT_EQ(dump(), (Lines{"? kwonly [Describe what's in the file…]", "# No Files Found"}));

  edit("alpha");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  ASSERT_EQ(dump().size(), 4u);
  edit("meanonly");  // keyword: none; meaning: one hit
  // Read right after the edit, before the loop has run: the rows of the previous query stay until
  // something replaces them.
  EXPECT_EQ(dump()[2], "> alpha-k.pdf | ~/docs  ·  p. 3  ·  “about alpha-k.pdf here”");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump(), (Lines{"? meanonly [Describe what's in the file…]", "# Recoll",
                           "> mean.pdf | ~/docs  ·  p. 3  ·  “about mean.pdf here”"}));
}

TEST_F(FileMode, EmptyKeywordReplyKeepsTheRowsStillSearching) {
  recoll();
  // The meaning pass of "meanonly" is held back until the go file exists; its keyword pass
  // comes with a warning, so the test sees when it has been read.
  std::string svc = kStandinService;
  svc.replace(
      svc.find("    meanonly) if [ $meaning = 1 ]; then hits \"$id\" mean.pdf; else hits "
               "\"$id\"; fi ;;"),
      std::string("    meanonly) if [ $meaning = 1 ]; then hits \"$id\" mean.pdf; else hits "
                  "\"$id\"; fi ;;")
          .size(),
      "    meanonly) if [ $meaning = 1 ]; then while [ ! -e \"$STANDIN_LOG.go\" ]; do "
      "sleep 0.05; done; hits \"$id\" mean.pdf; else printf "
      "'{\"id\":%s,\"hits\":[],\"warning\":\"kw\"}\\n' \"$id\"; fi ;;");
  // This overwrites the script written by recoll(), and has to happen before file mode starts the
  // service.
  script("bin/service", svc);
  gR->show();
  gR->enterFileMode();
  edit("alpha");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  edit("meanonly");
  // The note can only come from the keyword reply, so from here on that reply is known to have
  // been handled while the meaning pass is still blocked.
  ASSERT_TRUE(loopUntil([&] { return files->note() == std::string("Recoll: kw"); }));
  EXPECT_TRUE(files->searching());
  EXPECT_EQ(dump(), (Lines{"? meanonly [Describe what's in the file…]", "# Recoll: kw",
                           "> alpha-k.pdf | ~/docs  ·  p. 3  ·  “about alpha-k.pdf here”",
                           "  alpha-m.pdf | ~/docs  ·  p. 3  ·  “about alpha-m.pdf here”"}));
  // The fixture's log is standin.log in the sandbox, so this is the file the changed script is
  // waiting for.
  sb.write("standin.log.go", "");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump(), (Lines{"? meanonly [Describe what's in the file…]", "# Recoll",
                           "> mean.pdf | ~/docs  ·  p. 3  ·  “about mean.pdf here”"}));
}

TEST_F(FileMode, AReplyForAnOlderQueryIsDropped) {
  recoll();
  gR->show();
  gR->enterFileMode();
  edit("hold");  // its replies come only with the next request
  ASSERT_TRUE(loopUntil([&] {
    return logText().find(R"("q":"hold","limit":40,"meaning":true)") != std::string::npos;
  }));
  edit("fresh");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump(), (Lines{"? fresh [Describe what's in the file…]", "# Recoll",
                           "> fresh-k.pdf | ~/docs  ·  p. 3  ·  “about fresh-k.pdf here”",
                           "  fresh-m.pdf | ~/docs  ·  p. 3  ·  “about fresh-m.pdf here”"}));
}

TEST_F(FileMode, SlowRepliesErrorsWarnings) {
  recoll();
  gR->show();
  gR->enterFileMode();
  // The reply takes 0.3 s for each pass, so the heading can be read while the search is still
  // going on.
  edit("slow");
  EXPECT_EQ(dump()[1], "# Searching…");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump()[2], "> slow.pdf | ~/docs  ·  p. 3  ·  “about slow.pdf here”");

  edit("error");  // the rows shown stay, under the error
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump(), (Lines{"? error [Describe what's in the file…]", "# Recoll: index is locked",
                           "> slow.pdf | ~/docs  ·  p. 3  ·  “about slow.pdf here”"}));

  edit("warn");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // This hit has only a path, so the row shows the folder and leaves out the page and the excerpt.
  // A warning comes with hits and replaces the rows, while an error leaves the old ones.
  EXPECT_EQ(dump(), (Lines{"? warn [Describe what's in the file…]",
                           "# Recoll: the index is being updated", "> w.txt | ~/docs"}));

  // The next good reply takes the note away.
  edit("alpha");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump()[1], "# Recoll");
}

TEST_F(FileMode, ServiceCrashIsReportedAndTheNextQueryRestartsIt) {
  recoll();
  gR->show();
  gR->enterFileMode();
  edit("alpha");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // The pid is kept so that the service started for "beta" can be told from the one that crashed.
  const pid_t first = files->servicePid();
  edit("crash");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // The exit has been noticed and the pid forgotten. A new service is not started at once but by
  // the next edit, so a query that crashes it does not set off a loop of restarts.
  EXPECT_EQ(files->servicePid(), -1);
  EXPECT_EQ(dump(), (Lines{"? crash [Describe what's in the file…]",
                           "# Recoll's helper stopped: type again to retry, or ⇥ for Locate",
                           "> alpha-k.pdf | ~/docs  ·  p. 3  ·  “about alpha-k.pdf here”",
                           "  alpha-m.pdf | ~/docs  ·  p. 3  ·  “about alpha-m.pdf here”"}));
  edit("beta");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_NE(files->servicePid(), first);
  EXPECT_EQ(dump()[1], "# Recoll");
  EXPECT_EQ(dump()[2], "> beta-k.pdf | ~/docs  ·  p. 3  ·  “about beta-k.pdf here”");
}

TEST_F(FileMode, HidingStopsTheService) {
  recoll();
  for (bool stubborn : {false, true}) {
    SCOPED_TRACE(stubborn ? "ignores quit" : "quits");
    // Set before file mode is entered, because the service gets its environment when it starts.
    ksSetEnv("STANDIN_STUBBORN", stubborn ? "1" : nullptr);
    // The last line of the log is checked below, so the lines of the first round must be gone.
    sb.write("standin.log", "");
    gR->show();
    gR->enterFileMode();
    // The pid file of the first round is still there, but that process has ended, so the wait
    // lasts until the new script has written its own pid.
    ASSERT_TRUE(loopUntil([&] { return files->servicePid() > 0 && alive(pidIn(log + ".pid")); }));
    const pid_t pid = files->servicePid();
    gR->hide();
    // The launcher forgets the pid at once, while the process itself may take longer to end.
    EXPECT_EQ(files->servicePid(), -1);
    // A service that ignores quit is terminated a second later.
    EXPECT_TRUE(loopUntil([&] { return !alive(pid); }));
    EXPECT_EQ(logLines().back(), R"({"op":"quit"})");
  }
}

TEST_F(FileMode, RecollWithoutFoldersOrWithoutItsService) {
  recoll();
  gFiles = "recoll";
  // Set but empty means that there are no folders to search; unsetting it further down brings back
  // the folders from recoll.conf.
  ksSetEnv("KS_DIGUP_roots", "");
  gR->show();
  gR->enterFileMode();
  edit("alpha");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump(), (Lines{"? alpha [Describe what's in the file…]",
                           "# Recoll has no folders yet: choose some in Recoll"}));
  gR->hide();  // stops the service

  ksSetEnv("KS_DIGUP_roots", nullptr);
  // The file exists and is executable, but its interpreter is missing, so starting it fails. That
  // has a message of its own, different from the one for a service that stops later.
  script("bin/service", "#!/nonexistent/interpreter\n");
  gR->show();
  gR->enterFileMode();
  edit("beta");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump(), (Lines{"? beta [Describe what's in the file…]",
                           "# Recoll's search helper didn't start"}));
}

TEST_F(FileMode, TabSwitchesProvidersAndKeepsTheQuery) {
  recoll();
  plocate({home + "/docs/alpha.txt"});
  gR->show();
  EXPECT_EQ(lines(gR->dumpText()).size(), 2u);
  gR->field.setStringValue("alpha");
  gR->refresh();
  // Before file mode is entered, the row already names the provider it will use.
  EXPECT_EQ(dump().back(), "> Search Files | Recoll");
  gR->enterFileMode();
  ASSERT_TRUE(gR->dig);
  gR->handleKey({48, 0});  // Tab
  EXPECT_FALSE(gR->dig);
  EXPECT_TRUE(gR->fileMode);
  EXPECT_EQ(gFiles, "locate");
  // The switch is saved to the config file as well. The newlines around the text make sure that it
  // is a whole line.
  EXPECT_NE(ksReadFile(cfgPath()).value_or("").find("\nfiles = locate\n"), std::string::npos);
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  // The text was not typed again: Tab alone started the Locate search for it.
  EXPECT_EQ(dump(), (Lines{"? alpha [Search files…]", "# Locate", "> alpha.txt | ~/docs"}));
  gR->handleKey({48, 0});
  EXPECT_TRUE(gR->dig);
  EXPECT_EQ(gFiles, "recoll");
  ASSERT_TRUE(loopUntil([&] { return idle(); }));
  EXPECT_EQ(dump()[0], "? alpha [Describe what's in the file…]");

  // Recoll without an index: from Locate, Tab shows the set-up instead.
  std::remove(sb.path("recoll/xapiandb/iamglass").c_str());
  gFiles = "locate";
  // File mode is left and entered again so that it starts with Locate, as just set.
  gR->leaveFileMode();
  gR->enterFileMode();
  gR->handleKey({48, 0});
  EXPECT_FALSE(gR->fileMode);
  EXPECT_TRUE(gR->setupMode);
  EXPECT_EQ(dump(), (Lines{"? alpha [Search for apps and conversions…]", "# Set Up Recoll",
                           "  Search inside files → Recoll | installed · index a folder to finish",
                           "> Index Your Home Folder | then Search Files uses it",
                           "  Not Now | Search Files keeps using Locate"}));
}

// --- Recoll's set-up ---

TEST_F(FileMode, InstallingRecoll) {
  // A PATH without Recoll: the stand-ins, and the tools the installer script uses.
  for (const char* tool : {"mkdir", "dirname", "chmod", "sleep"}) {
    ksMakeDirs(sb.path("tools"));
    // The tools are looked up while the old PATH is still in force, and linked one by one so that
    // an installed Recoll stays out of reach.
    symlink(ksFindProgram(tool).value_or("/bin/true").c_str(),
            sb.path(std::string("tools/") + tool).c_str());
  }
  ksSetEnv("PATH", (sb.path("bin") + ":" + sb.path("tools")).c_str());
  const std::string pkcon =
      "#!/bin/sh\necho \"pkcon $*\" >> \"$STANDIN_LOG\"\n"
      "while [ ! -e \"$STANDIN_LOG.go\" ]; do sleep 0.05; done\n"
      "[ -e \"$STANDIN_LOG.fail\" ] && exit 5\n"
      "printf '#!/bin/sh\\n' > \"$(dirname \"$0\")/recollq\"; chmod 755 \"$(dirname "
      "\"$0\")/recollq\"\n";
  script("bin/pkcon", pkcon);
  sb.write("standin.log.fail", "");

  gR->show();
  gR->showDigupSetup();
  EXPECT_EQ(dump(),
            (Lines{"?  [Search for apps and conversions…]", "# Set Up Recoll",
                   "  Search inside files → Recoll | free, on-device · from your distribution's "
                   "packages",
                   "> Install Recoll | recollcmd, from your distribution's packages · then index a "
                   "folder with it",
                   "  Not Now | Search Files keeps using Locate"}));
  gR->activateSelected();
  // The installer is now held up by the missing go file, so the busy texts can be checked without
  // a race.
  ksDrainMainQueue();
  EXPECT_EQ(dump()[1], "# Installing Recoll… it asks for your password");
  EXPECT_EQ(dump()[3], "> Installing… | recollcmd, from your distribution's packages");
  EXPECT_EQ(gBusy, 1);
  sb.write("standin.log.go", "");
  ASSERT_TRUE(loopUntil([&] { return !files->installing(); }));
  // The busy count must return to 0 after a failure too.
  EXPECT_EQ(gBusy, 0);
  EXPECT_EQ(dump()[1], "# Install failed: see ~/.cache/kestrun-recoll-install.log");
  // The package poppler-utils goes along with recollcmd because Recoll reads PDFs through its
  // pdftotext.
  EXPECT_EQ(logLines(), (Lines{"pkcon install -y recollcmd poppler-utils"}));
  EXPECT_NE(sb.read("xdg-cache/kestrun-recoll-install.log")
                .find("FAILED: Recoll couldn't be installed (pkcon status 5)"),
            std::string::npos);

  // Only the fail file is removed. The go file stays, so the second try runs through without
  // waiting.
  std::remove(sb.path("standin.log.fail").c_str());
  gR->activateSelected();
  ksDrainMainQueue();
  ASSERT_TRUE(loopUntil([&] { return !files->installing(); }));
  EXPECT_EQ(dump(),
            (Lines{"?  [Search for apps and conversions…]", "# Installed: index a folder to finish",
                   "  Search inside files → Recoll | installed · index a folder to finish",
                   "> Index Your Home Folder | then Search Files uses it",
                   "  Not Now | Search Files keeps using Locate"}));
  // Its configuration folder is made, private, so that Recoll counts as installed.
  struct stat st;
  // The mode 0700 matters because an index holds text from the user's files.
  ASSERT_EQ(stat(sb.path("recoll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Installed and ready are separate states: the program is there, but nothing has been indexed
  // yet.
  EXPECT_TRUE(files->digupInstalled());
  EXPECT_FALSE(files->digupHasFolders());
}

TEST_F(FileMode, IndexingTheHomeFolder) {
  recoll();
  // Undoes the index made by recoll() but keeps its service. The files go first and the inner
  // folder before the outer one, since rmdir removes only empty folders.
  std::remove(sb.path("recoll/xapiandb/iamglass").c_str());
  std::remove(sb.path("recoll/recoll.conf").c_str());
  rmdir(sb.path("recoll/xapiandb").c_str());
  rmdir(sb.path("recoll").c_str());
  // Called with "-c" and the folder, so "$2" is the configuration folder. It writes a progress
  // file there, waits for the go file, then either fails with a message or creates the file that
  // marks an index.
  script("bin/recollindex",
         "#!/bin/sh\necho \"recollindex $*\" >> \"$STANDIN_LOG\"\n"
         "printf 'phase = 3\\nfilesdone = 1234\\ntotfiles = 56789\\n' > \"$2/idxstatus.txt\"\n"
         "while [ ! -e \"$STANDIN_LOG.go\" ]; do sleep 0.05; done\n"
         "[ -e \"$STANDIN_LOG.fail\" ] && { echo 'indexing went wrong' >&2; exit 1; }\n"
         "mkdir -p \"$2/xapiandb\" && : > \"$2/xapiandb/iamglass\"\n");
  sb.write("standin.log.fail", "");
  gR->show();
  gR->showDigupSetup();
  EXPECT_EQ(dump()[3], "> Index Your Home Folder | then Search Files uses it");
  gR->activateSelected();
  ksDrainMainQueue();
  EXPECT_EQ(dump()[3], "> Indexing… | then Search Files uses it");
  struct stat st;
  // The script does not create this folder, so the launcher must have made it, with private
  // rights, before starting the indexer.
  ASSERT_EQ(stat(sb.path("recoll").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(
      loopUntil([&] { return dump()[1] == "# Indexing your home folder… 1,234 of 56,789 files"; }));
  EXPECT_EQ(logLines(), (Lines{"recollindex -c " + sb.path("recoll")}));
  sb.write("standin.log.go", "");
  ASSERT_TRUE(loopUntil([&] { return !files->indexing(); }));
  EXPECT_EQ(dump()[1], "# Indexing failed: see ~/.cache/kestrun-recoll-index.log");
  // The log holds exactly what the indexer wrote to its error output.
  EXPECT_EQ(sb.read("xdg-cache/kestrun-recoll-index.log"), "indexing went wrong\n");
  // After the failure the configuration folder exists but has no index, so Recoll must not count
  // as ready.
  EXPECT_FALSE(files->digupHasFolders());

  std::remove(sb.path("standin.log.fail").c_str());
  gR->activateSelected();
  ksDrainMainQueue();
  ASSERT_TRUE(loopUntil([&] { return !files->indexing(); }));
  EXPECT_EQ(dump()[1], "# Indexed: Search Files uses Recoll now");
  EXPECT_EQ(gBusy, 0);
  EXPECT_TRUE(files->digupHasFolders());
  // With the index in place, Search Files picks Recoll without any further choice by the user.
  EXPECT_TRUE(files->wouldUseDigup());
}
