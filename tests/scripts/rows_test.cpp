// Rows of the query entry, the one-step argument row, image icons and their pixel cache, the
// built-in commands and the run entry.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/match.h"
#include "env.h"

namespace {

// Gives null if no row has the id. Callers that use the result at once rely on the row being
// there.
CmdP rowWithId(const std::vector<CmdP>& rows, const std::string& cid) {
  for (const CmdP& r : rows) {
    if (r->cid == cid) return r;
  }
  return nullptr;
}

// A small opaque PNG of one colour.
void writePng(const std::string& path, double r, double g, double b) {
  // Twice as wide as it is high, and smaller than the 48 pixels of the finished icon, so the image
  // has to be scaled.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// Rebuilds the cache file name from the path, modification time and size of the image. The format
// must match the tested code to the character, since one different byte gives another hash. An
// edited image thus gets a new name and its old pixels are not used.
std::string pixelCacheName(const std::string& path) {
  struct stat st;
  stat(path.c_str(), &st);
  // Room for a path of 4096 bytes and the three numbers after it.
  char key[4200];
  std::snprintf(key, sizeof key, "%s %ld.%ld %lld", path.c_str(),
                static_cast<long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                static_cast<long long>(st.st_size));
  char name[24];
  // The padding with zeros keeps the name at 16 digits for small hashes too.
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(scriptsFnv1a(key)));
  return name;
}

// The three scripts differ in package name, icon, arguments and mode, so that each field is seen
// both set and left to its default.
TEST(QueryRows, ScriptRowsAndTheirFields) {
  ScriptsEnv env;
  env.sh("hello.sh", {"title Say Hello", "packageName Greetings", "icon 👋"}, "echo hi");
  env.sh("tools/args.sh", {"title Lookup", R"(argument1 {"type":"text"})"}, "true");
  env.sh("inline.sh", {"title Weather", "mode inline"}, "echo sunny");
  // An empty query lists nothing, not everything.
  EXPECT_TRUE(env.query("").empty());

  auto rows = env.query("hello");
  CmdP r = rowWithId(rows, "scripts.hello.sh");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Say Hello");
  EXPECT_EQ(*r->sub, "Greetings");
  EXPECT_EQ(*r->glyph, "👋");
  EXPECT_EQ(*r->type, "Script");
  EXPECT_EQ(*r->verb, "Run Script");
  // The score comes from the title alone, with no second text, because the title matches here.
  EXPECT_EQ(r->score, ksMatch("Say Hello", nullptr, "hello"));

  // The package name is the second match text; a row with arguments continues to them.
  EXPECT_TRUE(rowWithId(env.query("greetings"), "scripts.hello.sh"));
  // The id keeps the subfolder, so scripts of the same name in two folders stay apart. Without a
  // package name or icon the row falls back to "Script Command" and "$".
  CmdP look = rowWithId(env.query("lookup"), "scripts.tools/args.sh");
  ASSERT_TRUE(look);
  EXPECT_EQ(*look->sub, "Script Command");
  EXPECT_EQ(*look->glyph, "$");
  EXPECT_EQ(*look->verb, "Continue");
  // An inline script without refreshTime is listed like a compact one.
  EXPECT_EQ(*rowWithId(env.query("weather"), "scripts.inline.sh")->sub, "Script Command");
  EXPECT_EQ(env.busy, 0);  // and nothing ran for it
  EXPECT_NE(env.log().find("query "), std::string::npos);
  EXPECT_NE(env.log().find(" ms (icons "), std::string::npos);
}

// The ids of the built-in commands start with "@" where a script has its relative path.
TEST(QueryRows, BuiltInCommands) {
  ScriptsEnv env;
  auto rows = env.query("create");
  CmdP c = rowWithId(rows, "scripts.@create");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->title, "Create Script Command");
  EXPECT_EQ(*c->sub, "A commented template in the scripts folder");
  EXPECT_EQ(*c->glyph, "+");
  EXPECT_EQ(*c->verb, "Create Script");
  EXPECT_FALSE(rowWithId(rows, "scripts.@reveal"));
  // "script commands" is the keyword text of both.
  auto kw = env.query("commands");
  ASSERT_TRUE(rowWithId(kw, "scripts.@reveal"));
  EXPECT_EQ(rowWithId(kw, "scripts.@reveal")->score, 200);
  EXPECT_EQ(*rowWithId(kw, "scripts.@reveal")->sub, "Open it in the file manager");
  EXPECT_EQ(*rowWithId(kw, "scripts.@reveal")->verb, "Reveal Folder");
  EXPECT_EQ(*rowWithId(kw, "scripts.@reveal")->glyph, "$");
  EXPECT_TRUE(rowWithId(kw, "scripts.@create"));
}

// A title, a space and a value make a row that runs without the argument step. Three titles with
// the same first word show which scripts qualify.
TEST(QueryRows, TitleSpaceValueIsOneStep) {
  ScriptsEnv env;
  env.sh("greet.sh", {"title Say Hello", R"(argument1 {"type":"text","placeholder":"name"})"},
         "echo \"hi $1\"");
  env.sh("pick.sh", {"title Say Pick", R"(argument1 {"type":"dropdown"})"}, "true");
  env.sh("two.sh", {"title Say Two", R"(argument1 {})", R"(argument2 {})"}, "true");

  // The title is matched without regard to case. The value loses the spaces around it but keeps
  // its capitals and its inner space: "  big World " becomes "big World".
  auto rows = env.query("SAY HELLO  big World ");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0]->cid, "scripts.greet.sh");
  EXPECT_EQ(rows[0]->title, "Say Hello");
  EXPECT_EQ(*rows[0]->sub, "big World");
  EXPECT_EQ(*rows[0]->verb, "Run Script");
  // The value does not count in the score, which equals that of the title typed alone.
  EXPECT_EQ(rows[0]->score, ksMatch("Say Hello", nullptr, "say hello"));

  // The title and a space alone give the normal row.
  auto normal = env.query("say hello ");
  ASSERT_EQ(normal.size(), 1u);
  EXPECT_EQ(*normal[0]->verb, "Continue");
  EXPECT_EQ(*normal[0]->sub, "Script Command");
  // Only a single text argument qualifies.
  EXPECT_TRUE(env.query("say pick x").empty());
  EXPECT_TRUE(env.query("say two x").empty());

  // The row runs at once with its value.
  rows[0]->run(false);
  ASSERT_TRUE(env.last());
  EXPECT_EQ(*env.last()->title, "Say Hello");
  // The rows are fetched again on each turn because the view replaces its waiting row when the run
  // ends.
  ASSERT_TRUE(env.pump([&] { return rowsOf(env.last())[0]->title != "Running…"; }));
  // The value arrived as one argument, although it contains a space.
  EXPECT_EQ(rowsOf(env.last())[0]->title, "hi big World");
}

// Takes one image through every source of an icon: drawn from the file, read from the cache, and
// refused after a failure. Each scriptsReset stands for a new process, since icons are also held
// in memory.
TEST(Icons, ImageFilesThroughThePixelCache) {
  ScriptsEnv env;
  ksMakeDirs(env.dir() + "/images");
  std::string png = env.dir() + "/images/red.png";
  writePng(png, 1, 0, 0);
  env.sh("red.sh", {"title Red Thing", "icon images/red.png"}, "true");
  // This icon names a folder and the next two a missing file and a web address. None of them gives
  // an image, and the row must still be listed.
  env.sh("dir.sh", {"title Red Folder", "icon images"}, "true");
  env.sh("gone.sh", {"title Red Gone", "icon /nowhere/x.png"}, "true");
  env.sh("web.sh", {"title Red Web", "icon https://example.com/x.png"}, "true");

  auto rows = env.query("red");
  ImageP img = rowWithId(rows, "scripts.red.sh")->icon;
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 48);
  EXPECT_FALSE(rowWithId(rows, "scripts.dir.sh")->icon);
  EXPECT_FALSE(rowWithId(rows, "scripts.gone.sh")->icon);
  EXPECT_FALSE(rowWithId(rows, "scripts.web.sh")->icon);
  EXPECT_EQ(*rowWithId(rows, "scripts.web.sh")->glyph, "$");

  std::string cached = "data/script-icons/" + pixelCacheName(png);
  ASSERT_TRUE(env.sb.exists(cached));
  // 48 × 48 pixels of 4 bytes make 9216 bytes; the file holds bare pixels without a header.
  EXPECT_EQ(env.sb.read(cached).size(), 9216u);

  // A new process takes the pixels from the cache file, not from the image.
  std::string marked(9216, '\x11');
  // The length is right, so the file is accepted, and its bytes of 0x11 cannot come from a red
  // image. The pixel checked below therefore proves where the icon was read.
  env.sb.write(cached, marked);
  // Without the reset the icon in memory would answer and the cache file would not be read.
  scriptsReset();
  ImageP again = rowWithId(env.query("red"), "scripts.red.sh")->icon;
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixels[0], 0x11111111u);
  // A cache file of another length is replaced.
  env.sb.write(cached, "short");
  // Five bytes are not the 9216 expected, so the image is drawn again and the file rewritten.
  scriptsReset();
  ASSERT_TRUE(rowWithId(env.query("red"), "scripts.red.sh")->icon);
  EXPECT_EQ(env.sb.read(cached).size(), 9216u);

  // A failure is remembered for the life of the process.
  std::string late = env.dir() + "/images/late.png";
  env.sh("late.sh", {"title Late Icon", "icon images/late.png"}, "true");
  ASSERT_TRUE(env.find("late.sh"));
  EXPECT_FALSE(rowWithId(env.query("late icon"), "scripts.late.sh")->icon);
  // The image exists from here on, but the earlier failure still holds until the reset.
  writePng(late, 0, 1, 0);
  EXPECT_FALSE(rowWithId(env.query("late icon"), "scripts.late.sh")->icon);
  scriptsReset();
  EXPECT_TRUE(rowWithId(env.query("late icon"), "scripts.late.sh")->icon);
}

// Tests two limits together: how many rows get an icon in one query, and how many files the cache
// folder may hold.
TEST(Icons, SixteenBestRowsAndAWipedCache) {
  ScriptsEnv env;
  std::string png = env.dir() + "/i.png";
  ksMakeDirs(env.dir());
  writePng(png, 0, 0, 1);
  // Eighteen rows: "Blue 00" … "Blue 17"; the two longest titles score lowest.
  for (int i = 0; i < 18; ++i) {
    std::string title = "Blue " + std::string(i >= 16 ? "Extra Long " : "") + std::to_string(i);
    env.sh("b" + std::to_string(i) + ".sh", {"title " + title, "icon i.png"}, "true");
  }
  // Past 512 entries the folder is emptied before the next file is written.
  for (int i = 0; i < 513; ++i) env.sb.write("data/script-icons/old" + std::to_string(i), "x");
  // This query does all the work: it loads the icons and, finding 513 files, empties the folder.
  // All rows share one image and so one cache file.
  auto rows = env.query("blue");
  // Rows past the icon limit are still listed; they only lack the image.
  ASSERT_EQ(rows.size(), 18u);
  int icons = 0;
  for (const CmdP& r : rows) {
    if (r->icon) ++icons;
    // Compares two truth values, so it fails for a short title without an icon and also for a long
    // title with one.
    EXPECT_EQ(r->icon != nullptr, r->title.find("Extra") == std::string::npos) << r->title;
  }
  EXPECT_EQ(icons, 16);
  EXPECT_FALSE(env.sb.exists("data/script-icons/old0"));
  // The new file must outlive the clearing, so the order of the two steps counts.
  EXPECT_TRUE(env.sb.exists("data/script-icons/" + pixelCacheName(png)));
}

// The exact text of the second file made, which is why the title ends in 2. A change to the
// template has to be repeated here. The last line greets "world" both when the argument is missing
// and when it is empty.
const char* kTemplate =
    "#!/bin/bash\n"
    "\n"
    "# Required parameters:\n"
    "# @raycast.schemaVersion 1\n"
    "# @raycast.title My Script 2\n"
    "# @raycast.mode compact\n"
    "\n"
    "# Optional parameters:\n"
    "# @raycast.packageName My Scripts\n"
    "# @raycast.icon 🤖\n"
    "# @raycast.argument1 { \"type\": \"text\", \"placeholder\": \"name\", \"optional\": true }\n"
    "# @raycast.needsConfirmation false\n"
    "\n"
    "# mode: silent (run and hide) | compact (last line of output) | fullOutput (all of it) | "
    "inline (with refreshTime 1m)\n"
    "# Arguments arrive as $1..$3. The script runs with your login shell's PATH, in its own "
    "folder, stdin closed.\n"
    "\n"
    "echo \"Hello, ${1:-world}!\"\n";

// Covers the naming, the content, the permissions and the two ways of opening the file.
TEST(BuiltIns, CreateNumbersFilesAndOpensTheEditor) {
  ScriptsEnv env;
  // A dry run only prints the open command to stderr, which is captured for that reason. The files
  // themselves are still created.
  ksSetEnv("KS_DRYRUN", "1");
  testing::internal::CaptureStderr();
  createScript();
  // The first name is taken by now, so this call must move on to the number 2.
  createScript();
  std::string err = testing::internal::GetCapturedStderr();
  std::string first = env.dir() + "/my-script.sh", second = env.dir() + "/my-script-2.sh";
  EXPECT_EQ(err, "dry-run: open -t " + first + "\ndry-run: open -t " + second + "\n");
  // This path is relative to the sandbox and means the same folder as env.dir().
  EXPECT_EQ(env.sb.read("config/kestrun/scripts/my-script-2.sh"), kTemplate);
  std::string one = env.sb.read("config/kestrun/scripts/my-script.sh");
  EXPECT_NE(one.find("# @raycast.title My Script\n"), std::string::npos);
  struct stat st;
  stat(first.c_str(), &st);
  // All three execute bits must be set. The mask leaves out the read and write bits, so they do
  // not affect the result.
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  EXPECT_EQ(env.log(), "create " + first + "\ncreate " + second + "\n");
  EXPECT_EQ(env.calls, (std::vector<std::string>{"hide", "hide"}));
  // Nothing reached the workspace, because both calls were dry runs.
  EXPECT_TRUE(env.workspace().log.empty());
  // The new script is listed at once (the scan throttle was reset) and works as written.
  auto rows = env.query("my script 2");
  ASSERT_TRUE(rowWithId(rows, "scripts.my-script-2.sh"));

  // "0" is not a dry run: the file goes to the workspace (no text editor is known headless).
  ksSetEnv("KS_DRYRUN", "0");
  // The numbering goes on from the files already there, so this one is number 3.
  createScript();
  EXPECT_EQ(env.workspace().log,
            (std::vector<std::string>{"file " + env.dir() + "/my-script-3.sh"}));
}

TEST(BuiltIns, CreateGivesUpAfter999Names) {
  ScriptsEnv env;
  ksMakeDirs(env.dir());
  // Takes every name from my-script.sh, which has no number, to my-script-999.sh.
  for (int n = 1; n <= 999; ++n) {
    env.sb.write(
        "config/kestrun/scripts/my-script" + (n == 1 ? "" : "-" + std::to_string(n)) + ".sh", "");
  }
  createScript();
  EXPECT_FALSE(env.sb.exists("config/kestrun/scripts/my-script-1000.sh"));
  // A failure is only logged. The panel stays open, as the empty list of calls shows.
  EXPECT_EQ(env.log(), "create failed in " + env.dir() + "\n");
  EXPECT_TRUE(env.calls.empty());
}

TEST(BuiltIns, RevealCreatesAndOpensTheFolder) {
  ScriptsEnv env;
  std::string folder = env.sb.path("elsewhere/my scripts");
  // The setting is a list parted by colons, and only its first folder is revealed. That folder
  // does not exist yet and has a space in its name.
  gSettings["scripts.dir"] = folder + ":" + env.dir();
  // Like "1", this counts as a dry run; of the set values tried here only "0" does not.
  ksSetEnv("KS_DRYRUN", "yes");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(scriptsRun("scripts.@reveal"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dry-run: open " + folder + "\n");
  EXPECT_TRUE(ksExists(folder));
  EXPECT_EQ(env.log(), "reveal " + folder + "\n");
  EXPECT_EQ(env.calls, std::vector<std::string>{"hide"});
  // A null value removes the variable, so the next call really opens the folder.
  ksSetEnv("KS_DRYRUN", nullptr);
  revealScripts();
  EXPECT_EQ(env.workspace().log, std::vector<std::string>{"file " + folder});
}

TEST(RunEntry, FindsScriptsAndShowsThePanelWhenNeeded) {
  ScriptsEnv env;
  // An id with another prefix is refused, and so is one with the right prefix but no script behind
  // it.
  EXPECT_FALSE(scriptsRun("snippets.x"));
  EXPECT_FALSE(scriptsRun("scripts.missing.sh"));
  scanScripts();  // a table exists; the run entry must not be held back by the throttle
  env.sh("sub/quiet.sh", {"mode silent"}, "true");
  env.sh("ask.sh", {"mode silent", "needsConfirmation true"}, "true");
  env.sh("show.sh", {"title Shown"}, "echo out");
  EXPECT_TRUE(scriptsRun("scripts.sub/quiet.sh"));
  EXPECT_EQ(env.calls, std::vector<std::string>{"hide"});  // runs without the panel
  env.calls.clear();
  EXPECT_TRUE(scriptsRun("scripts.ask.sh"));
  // The question needs the panel even though the script is silent, and the panel has to be shown
  // before the view is pushed.
  EXPECT_EQ(env.calls, (std::vector<std::string>{"show", "push ask?"}));
  env.calls.clear();
  EXPECT_TRUE(scriptsRun("scripts.show.sh"));
  EXPECT_EQ(env.calls, (std::vector<std::string>{"show", "push Shown"}));
  // The script that asks is still waiting for its answer and does not count as busy, so this wait
  // can end.
  EXPECT_TRUE(env.pump([&] { return env.busy == 0; }));
  EXPECT_NE(env.log().find("run sub/quiet.sh silent\n"), std::string::npos);
  EXPECT_NE(env.log().find("exit sub/quiet.sh 0\n"), std::string::npos);
}

}  // namespace
