// scripts/install and scripts/uninstall, and the Debian package: what goes where, that the
// installed program runs, and that uninstalling leaves nothing behind.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace {

// The folder that holds the built program. The install script gets it as --build, and cpack reads
// its configuration from there.
std::string buildDir() {
  return fs::path(KESTRUN_BIN).parent_path().string();
}

// The source tree: this file's folder is tests/app (paths are relative to the build folder).
std::string sourceDir() {
  fs::path p = fs::path(__FILE__);
  if (p.is_relative()) p = fs::path(buildDir()) / p;
  return fs::weakly_canonical(p.parent_path() / ".." / "..").string();
}

// Lists everything below root as relative paths, with a trailing slash on folders, so that empty
// folders left behind show up as well. A missing root gives the same empty set as an empty one, so
// a test that cares about the difference has to check for existence itself.
std::set<std::string> tree(const std::string& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    out.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  return out;
}

// The tree without the extension host's folder (its libraries vary), which must hold the host.
std::set<std::string> ownTree(const std::string& root) {
  std::set<std::string> out;
  for (const std::string& p : tree(root)) {
    // rfind with position 0 is a starts-with test. The entry for the extensions folder itself ends
    // in a slash, so it is dropped along with its contents.
    if (p.rfind("share/kestrun/extensions/", 0) != 0) out.insert(p);
  }
  // These are EXPECTs because ASSERT needs a function that returns void; a missing host is
  // reported and the set is still returned.
  EXPECT_TRUE(fs::exists(root + "/share/kestrun/extensions/runtime.sh"));
  EXPECT_TRUE(fs::exists(root + "/share/kestrun/extensions/host.cjs"));
  return out;
}

// Runs a script straight from the source tree, but with the sandbox's environment, so that the
// home and configuration folders it works out lie inside the sandbox.
RunResult script(const Sandbox& sb, const std::string& name, std::vector<std::string> args) {
  std::vector<std::string> argv{sourceDir() + "/scripts/" + name};
  argv.insert(argv.end(), args.begin(), args.end());
  return ksRun(argv, "", 120, sb.environment());
}

// Compared for equality with ownTree(), so an extra file fails a test just as a missing one does.
// Each parent folder needs an entry of its own, ending in a slash; a newly installed file must be
// added here with any new folders above it.
const std::set<std::string> kInstalled = {
    "bin/",
    "bin/kestrun",
    "etc/",
    "etc/xdg/",
    "etc/xdg/autostart/",
    "etc/xdg/autostart/kestrun.desktop",
    "lib/",
    "lib/systemd/",
    "lib/systemd/user/",
    "lib/systemd/user/kestrun.service",
    "share/",
    "share/applications/",
    "share/applications/kestrun.desktop",
    "share/icons/",
    "share/icons/hicolor/",
    "share/icons/hicolor/scalable/",
    "share/icons/hicolor/scalable/apps/",
    "share/icons/hicolor/scalable/apps/kestrun.svg",
    "share/kestrun/",
    "share/kestrun/installed",
};

TEST(Install, APrefixGetsEverythingAndUninstallLeavesNothing) {
  Sandbox sb;
  // The parent exists before the install, so the end of the test can tell the folder the script
  // made from one it merely found.
  fs::create_directories(sb.path("opt"));
  const std::string prefix = sb.path("opt/kestrun");
  auto in = script(sb, "install", {"--prefix", prefix, "--build", buildDir(), "--no-build"});
  ASSERT_EQ(in.status, 0) << in.err << in.out;
  EXPECT_EQ(ownTree(prefix), kInstalled);
  // The newlines on both sides make this a whole-line match: the unit must start the program by
  // its full path under the prefix, with nothing after it.
  EXPECT_NE(sb.read("opt/kestrun/lib/systemd/user/kestrun.service")
                .find("\nExecStart=" + prefix + "/bin/kestrun\n"),
            std::string::npos);
  const std::string unit = sb.read("opt/kestrun/lib/systemd/user/kestrun.service");
  EXPECT_NE(unit.find("\nPartOf=graphical-session.target\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
  // The validator is optional on the machine; without it the entries are installed but their
  // contents are not checked.
  if (ksFindProgram("desktop-file-validate")) {
    for (const char* entry :
         {"share/applications/kestrun.desktop", "etc/xdg/autostart/kestrun.desktop"}) {
      auto v = ksRun({"desktop-file-validate", prefix + "/" + entry}, "", 20);
      EXPECT_EQ(v.status, 0) << entry << ": " << v.out << v.err;
      // Warnings can come with exit status 0, so the output must be empty too.
      EXPECT_EQ(v.out + v.err, "") << entry;
    }
  }
  // The installed program runs.
  auto run = ksRun({prefix + "/bin/kestrun", "--version"}, "", 20, sb.environment());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "kestrun 0.1\n");

  // Installing again replaces the same files.
  ASSERT_EQ(script(sb, "install", {"--prefix", prefix, "--build", buildDir(), "--no-build"}).status,
            0);
  EXPECT_EQ(ownTree(prefix), kInstalled);

  // Only the prefix is passed, so the script has to work out from the installed tree what to
  // remove.
  auto out = script(sb, "uninstall", {"--prefix", prefix});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_FALSE(fs::exists(prefix));
  EXPECT_TRUE(fs::exists(sb.path("opt")));  // it was there before: kept

  // With the prefix gone there is nothing left to uninstall, and the script must report that as a
  // failure.
  auto again = script(sb, "uninstall", {"--prefix", prefix});
  EXPECT_EQ(again.status, 1);
}

// The default install is the user's: ~/.local, with the session files where a session finds
// them; a folder that gained other files stays.
TEST(Install, TheUserInstallAndItsUninstall) {
  Sandbox sb;
  // Written before the snapshot, so the autostart folder counts as the user's: uninstalling has to
  // take kestrun.desktop out of it and leave both the folder and this file.
  sb.write("xdg-config/autostart/other.desktop", "[Desktop Entry]\n");
  // The snapshot covers the whole sandbox, so anything left in an unexpected place shows up in the
  // final comparison.
  const std::set<std::string> before = tree(sb.root());
  auto in = script(sb, "install", {"--build", buildDir(), "--no-build"});
  ASSERT_EQ(in.status, 0) << in.err << in.out;
  EXPECT_TRUE(sb.exists("home/.local/bin/kestrun"));
  EXPECT_TRUE(sb.exists("home/.local/share/applications/kestrun.desktop"));
  EXPECT_TRUE(sb.exists("home/.local/share/icons/hicolor/scalable/apps/kestrun.svg"));
  EXPECT_TRUE(sb.exists("xdg-config/autostart/kestrun.desktop"));
  EXPECT_NE(sb.read("xdg-config/systemd/user/kestrun.service")
                .find("\nExecStart=" + sb.path("home/.local/bin/kestrun") + "\n"),
            std::string::npos);
  // The etc and lib folders belong to the --prefix layout only. Here the autostart entry and the
  // unit went to the user's configuration folder instead.
  EXPECT_FALSE(sb.exists("home/.local/etc"));
  EXPECT_FALSE(sb.exists("home/.local/lib"));
  // The user enables the unit; uninstalling takes that link out too.
  fs::create_directories(sb.path("xdg-config/systemd/user/graphical-session.target.wants"));
  // If only the unit were removed, this link would dangle and still be listed by tree(). The wants
  // folder is newer than the snapshot and not among the kept entries, so it has to disappear as
  // well.
  fs::create_symlink(
      sb.path("xdg-config/systemd/user/kestrun.service"),
      sb.path("xdg-config/systemd/user/graphical-session.target.wants/kestrun.service"));
  // A file of the user's in a folder the install made: that folder stays.
  sb.write("home/.local/share/applications/mine.desktop", "[Desktop Entry]\n");
  ASSERT_EQ(script(sb, "uninstall", {}).status, 0);
  // The result must be the snapshot plus the user's file and the folders leading to it. Everything
  // else the install made, such as home/.local/bin and the icon folders, has to be gone.
  std::set<std::string> expected = before;
  for (const char* kept : {"home/.local/", "home/.local/share/", "home/.local/share/applications/",
                           "home/.local/share/applications/mine.desktop"}) {
    expected.insert(kept);
  }
  EXPECT_EQ(tree(sb.root()), expected);
}

TEST(Package, TheDebianPackageHoldsTheProgramAndItsDesktopFiles) {
  // dpkg-shlibdeps is asked for too, because the Depends check below relies on the library
  // dependencies having been worked out.
  if (!ksFindProgram("cpack") || !ksFindProgram("dpkg-deb") || !ksFindProgram("dpkg-shlibdeps")) {
    GTEST_SKIP() << "no cpack, dpkg-deb or dpkg-shlibdeps";
  }
  Sandbox sb;
  // -B puts the package and cpack's working files in the sandbox, which leaves the build folder as
  // it was.
  auto pack = ksRun(
      {"cpack", "-G", "DEB", "-B", sb.path("pkg"), "--config", buildDir() + "/CPackConfig.cmake"},
      "", 300);
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  std::string deb;
  // The file name is not fixed here, since it can carry version and architecture; the extension is
  // enough to find it.
  for (auto& e : fs::directory_iterator(sb.path("pkg"))) {
    if (e.path().extension() == ".deb") deb = e.path().string();
  }
  ASSERT_FALSE(deb.empty());
  auto list = ksRun({"dpkg-deb", "-c", deb}, "", 60);
  ASSERT_EQ(list.status, 0);
  for (const char* f :
       {"./usr/bin/kestrun", "./usr/share/applications/kestrun.desktop",
        "./usr/share/icons/hicolor/scalable/apps/kestrun.svg",
        "./etc/xdg/autostart/kestrun.desktop", "./usr/lib/systemd/user/kestrun.service"}) {
    // dpkg-deb prints the path last on each line, so the space before and the newline after demand
    // exactly this path and not one that merely contains it.
    EXPECT_NE(list.out.find(std::string(" ") + f + "\n"), std::string::npos) << f << list.out;
  }
  auto info = ksRun({"dpkg-deb", "-f", deb, "Package", "Depends"}, "", 60);
  EXPECT_NE(info.out.find("Package: kestrun\n"), std::string::npos) << info.out;
  // A match on part of the name, so a package name with a suffix, such as libglib2.0-0t64, passes
  // too.
  EXPECT_NE(info.out.find("libglib2.0-0"), std::string::npos) << info.out;
  // -x only unpacks, so neither root rights nor a real installation is needed. The unit still
  // names /usr/bin/kestrun, the path it will have once installed, while the program is run from
  // the unpacked tree below.
  ASSERT_EQ(ksRun({"dpkg-deb", "-x", deb, sb.path("root")}, "", 60).status, 0);
  EXPECT_NE(
      sb.read("root/usr/lib/systemd/user/kestrun.service").find("\nExecStart=/usr/bin/kestrun\n"),
      std::string::npos);
  auto run = ksRun({sb.path("root/usr/bin/kestrun"), "--version"}, "", 20, sb.environment());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "kestrun 0.1\n");
}

}  // namespace
