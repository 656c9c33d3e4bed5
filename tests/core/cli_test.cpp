#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>

#include "core/files.h"
#include "harness/sandbox.h"

namespace {

TEST(RunModes, UnknownModuleIsAUsageError) {
  Sandbox sb;
  auto r = sb.run({"--run", "nosuch"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kestrun: no module 'nosuch' with a command-line entry\n");
}

TEST(RunModes, ModuleNamesAreCaseSensitive) {
  Sandbox sb;
  auto r = sb.run({"--run", "System", "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kestrun: no module 'System' with a command-line entry\n");
}

TEST(RunModes, EvalPrintsOneLinePerArgumentInOrder) {
  Sandbox sb;
  auto r = sb.run({"--eval", "zzqx", "a-rather-long-word-beyond-24"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "zzqx                     → (none)\n"
            "a-rather-long-word-beyond-24 → (none)\n");
}

// Asking for help or the version prints it and ends, as every command-line program does,
// instead of starting a silent launcher.
TEST(RunModes, HelpAndVersionPrintAndExit) {
  Sandbox sb;
  for (const char* flag : {"--help", "-h"}) {
    auto r = sb.run({flag}, "", 20);
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage:\n  kestrun ", 0), 0u) << r.out;
    for (const char* want :
         {"kestrun --eval <query>...", "kestrun --run <module> [<args>...]", "kestrun --version",
          "\nmodules with a command line:\n  ", "snippets, quicklinks", "\nenvironment:\n",
          "  KS_HEADLESS ", "  KS_CONFIG_DIR ", "  KS_DIGUP_NOOPEN "}) {
      EXPECT_NE(r.out.find(want), std::string::npos) << want;
    }
  }
  auto r = sb.run({"--version"}, "", 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kestrun 0.1\n");
  EXPECT_EQ(r.err, "");
}

// `--run` and `--eval` without a further argument start the GUI and keep running.
TEST(RunModes, LoneFlagsStartTheGui) {
  for (const char* flag : {"--run", "--eval", "--something"}) {
    Sandbox sb;
    Launcher gui(sb, {flag});
    EXPECT_TRUE(gui.alive()) << flag;
    EXPECT_TRUE(gui.waitReady()) << flag;
    EXPECT_EQ(gui.stop(), 0) << flag;
  }
}

std::string environOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RunModes, PlainStartReexecutesOnceWithTheSamePid) {
  Sandbox sb;
  sb.env["MallocSpaceEfficient"] = std::nullopt;
  Launcher gui(sb);
  ASSERT_TRUE(gui.waitReady());
  // The image now running was started with the variable set, under the same pid.
  std::string env = environOf(gui.pid());
  EXPECT_NE(env.find(std::string("\0MallocSpaceEfficient=1\0", 24)), std::string::npos);
  std::string cmdline = ksReadFile("/proc/" + std::to_string(gui.pid()) + "/cmdline").value();
  EXPECT_EQ(cmdline, std::string(KESTRUN_BIN) + std::string("\0", 1));
  EXPECT_TRUE(gui.alive());
}

TEST(RunModes, StartWithVariableSetDoesNotReexecute) {
  Sandbox sb;
  sb.env["MallocSpaceEfficient"] = "0";
  Launcher gui(sb, {});
  ASSERT_TRUE(gui.waitReady());
  EXPECT_NE(environOf(gui.pid()).find("MallocSpaceEfficient=0"), std::string::npos);
}

TEST(Signals, Usr2IsCaughtOnlyWithSnapSet) {
  const unsigned long long usr1 = 1ull << (SIGUSR1 - 1), usr2 = 1ull << (SIGUSR2 - 1);
  {
    Sandbox sb;
    Launcher gui(sb);
    ASSERT_TRUE(gui.alive());
    EXPECT_TRUE(procSignalMask(gui.pid(), "SigCgt") & usr1);
    // GLib blocks every signal for a moment while it starts a helper thread, so a single
    // read can land in that window; what matters is that nothing stays blocked.
    EXPECT_TRUE(waitFor([&] { return procSignalMask(gui.pid(), "SigBlk") == 0; }));
  }
  {
    Sandbox sb;
    sb.env["KS_SNAP"] = std::nullopt;
    sb.env["KS_HEADLESS"] = "1";
    sb.env["KS_NOHOTKEY"] = "1";
    Launcher gui(sb, {}, false);  // never "ready" without a SIGUSR2 handler
    // SIGUSR2 is set to be ignored just after the SIGUSR1 handler is installed.
    ASSERT_TRUE(waitFor([&] {
      return (procSignalMask(gui.pid(), "SigCgt") & usr1) &&
             (procSignalMask(gui.pid(), "SigIgn") & usr2);
    }));
    EXPECT_FALSE(procSignalMask(gui.pid(), "SigCgt") & usr2);
    gui.signal(SIGUSR2);
    gui.signal(SIGUSR1);  // handled after the USR2 would have been
    EXPECT_TRUE(gui.alive());
    EXPECT_FALSE(sb.exists("snap.txt"));
  }
}

}  // namespace
