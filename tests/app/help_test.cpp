// `kestrun --help`: the run modes, switches, files and settings, the same as the README says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "core/files.h"
#include "core/reference.h"
#include "harness/sandbox.h"

namespace fs = std::filesystem;

namespace {

// __FILE__ may be a relative path, depending on how the compiler was called. It is then taken as
// relative to the folder of KESTRUN_BIN, and two steps up from tests/app give the root of the
// source tree.
std::string sourceDir() {
  fs::path p = fs::path(__FILE__);
  if (p.is_relative()) p = fs::path(KESTRUN_BIN).parent_path() / p;
  return fs::weakly_canonical(p.parent_path() / ".." / "..").string();
}

TEST(Help, TheReadmeHoldsTheProgramsHelp) {
  Sandbox sb;
  auto r = sb.run({"--help"}, "", 20);
  ASSERT_EQ(r.status, 0);
  const std::string readme = ksReadFile(sourceDir() + "/README.md").value_or("");
  // The marker includes the opening fence, so adding its length to the position lands on the first
  // character of the help text.
  const std::string open = "<!-- kestrun --help -->\n```\n";
  size_t at = readme.find(open);
  ASSERT_NE(at, std::string::npos) << "README.md has no help block";
  at += open.size();
  // The block ends at the first closing fence, and the newline before that fence belongs to the
  // compared text. The match is byte for byte, so trailing spaces count too.
  size_t end = readme.find("```\n", at);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(readme.substr(at, end - at), r.out)
      << "README.md's help block differs from `kestrun --help`; replace it with the output";
}

TEST(Help, ItListsTheModesFilesAndSettings) {
  Sandbox sb;
  const std::string help = sb.run({"--help"}, "", 20).out;
  // The leading newline ties each text to the start of a line, and the trailing space stops a
  // longer word from matching.
  for (const char* want : {"\n  kestrun --toggle ", "\n  kestrun --show ", "\n  kestrun --hide ",
                           "\nfiles:\n", "\n  $XDG_RUNTIME_DIR/kestrun/kestrun.pid ",
                           "\n  toggle = cmd+space ", "\n  files = auto ", "\n  window.gap = 0 "}) {
    EXPECT_NE(help.find(want), std::string::npos) << want;
  }
}

// Every setting the program reads is in the table (a new one without a line there fails here).
TEST(Help, EverySettingTheCodeReadsIsListed) {
  std::set<std::string> listed;
  for (const SettingHelp& s : ksSettingHelp()) listed.insert(s.key);
  // Only keys written as a string literal right after the parenthesis are matched; a key passed in
  // a variable goes unseen here.
  const std::regex read(R"re(ksSetting\("([^"]+)")re");
  std::set<std::string> seen;
  for (const char* folder :
       {"app", "core", "platform", "draw", "calc", "markdown", "launcher", "modules"}) {
    // A folder that does not exist makes the iterator throw, which fails the test instead of
    // quietly scanning less.
    for (auto& e : fs::recursive_directory_iterator(sourceDir() + "/" + folder)) {
      if (e.path().extension() != ".cpp" && e.path().extension() != ".h") continue;
      // The match iterators point into this string, so it has to be a named local that outlives
      // the loop below.
      const std::string text = ksReadFile(e.path().string()).value_or("");
      for (std::sregex_iterator m(text.begin(), text.end(), read), none; m != none; ++m) {
        seen.insert((*m)[1].str());
        EXPECT_TRUE(listed.count((*m)[1].str())) << (*m)[1].str() << " in " << e.path();
      }
    }
  }
  EXPECT_GE(seen.size(), 5u);  // the scan found the settings it should
}

}  // namespace
