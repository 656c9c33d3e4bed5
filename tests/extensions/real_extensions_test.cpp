// Published extensions of the corpus, end to end: installed and built with npm and esbuild,
// started from the headless launcher, driven through snapshots. Skipped without Node.js, npm,
// esbuild or the corpus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "extensions/env.h"
#include "platform/pasteboard.h"

#ifndef KS_CORPUS
// Used when the build passes no corpus path; SetUp looks for the folder before any test runs.
#define KS_CORPUS ""
#endif
#ifndef KS_HOST_DIR
// Same for the built host; SetUp looks for host.cjs in it.
#define KS_HOST_DIR ""
#endif

namespace {

namespace fs = std::filesystem;

struct RealExtension : ::testing::Test {
  Sandbox sb;
  std::string corpus = std::string(KS_CORPUS) + "/raycast-extensions";

  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests can rely on the tools,
    // the corpus and the host being there.
    for (const char* tool : {"node", "npm", "esbuild"}) {
      if (!ksFindProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (!fs::exists(corpus)) GTEST_SKIP() << "corpus folder missing: " << corpus;
    if (!fs::exists(std::string(KS_HOST_DIR) + "/host.cjs")) GTEST_SKIP() << "no host in the build";
    sb.env["KS_EXT_HOST"] = KS_HOST_DIR;
    sb.env["KS_NOPASTE"] = "1";
    sb.env["KS_NOOPEN"] = "1";
    // One npm cache for every run of these tests.
    sb.env["npm_config_cache"] = std::string(KS_HOST_DIR) + "/../npm-cache";
  }

  // Returns nothing because ASSERT needs a void function. A failed ASSERT leaves only this helper,
  // not the test that called it.
  void install(const std::string& folder) {
    RunResult r = sb.run({"--run", "extensions", "install", folder}, "", 110);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Installed ", 0), 0u) << r.out;
  }

  // The launcher's named pasteboard, found in the sandbox's runtime folder.
  PasteboardP pasteboard() {
    // The named pasteboard is looked up under the runtime folder, so this process has to use the
    // launcher's folder before it asks for the name. Without that it would open a different
    // pasteboard from the one the launcher writes.
    ksSetEnv("XDG_RUNTIME_DIR", sb.env["XDG_RUNTIME_DIR"]->c_str());
    return ksNamedPasteboard(*sb.env["KS_PASTEBOARD"]);
  }

  // Takes snapshots until the dump satisfies `ok`; returns the last dump.
  std::string until(Launcher& l, const std::string& script,
                    const std::function<bool(const std::string&)>& ok) {
    // The script runs exactly once. Later rounds send only "@same", which dumps the current state
    // again; repeating a script such as "@same|enter" would press Enter in every round. If the
    // time runs out, the last dump is returned anyway, so the caller's own checks fail with that
    // text in the message.
    std::string text = l.snapshot(script + "|nopng", 60);
    waitFor(
        [&] {
          // The first dump may already do, and then no further snapshot is taken.
          if (ok(text)) return true;
          text = l.snapshot("@same|nopng", 60);
          return ok(text);
        },
        90);
    return text;
  }
  // Captures a copy of the text, because the returned function outlives the argument it was made
  // from.
  static std::function<bool(const std::string&)> has(const std::string& s) {
    return [s](const std::string& t) { return t.find(s) != std::string::npos; };
  }
};

TEST_F(RealExtension, ListWithPasteAction) {
  install(corpus + "/code-review-emojis");
  Launcher l(sb);
  std::string text =
      until(l, "|cmd=extensions.code-review-emojis/index", has("Open Code Review Emoji Guide"));
  EXPECT_NE(text.find("? "), std::string::npos);
  EXPECT_NE(text.find("[Search Emojis]"), std::string::npos) << text;
  // In a dump "> " stands before the selected row and two spaces before the others, so this also
  // checks that the first emoji is selected.
  EXPECT_NE(text.find("> I like this and I want the author to know it!"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  This is a nitpick."), std::string::npos) << text;
  // Filtering happens in the launcher.
  text = until(l, "@same|q=nitpick", has("This is a nitpick."));
  // The missing row matters as much as the found one: without filtering, the wait above would
  // succeed on the full list.
  EXPECT_EQ(text.find("I have a question."), std::string::npos) << text;
  l.snapshot("@same|enter|nopng");
  // The launcher is another process and writes the pasteboard in its own time, so the result is
  // polled for.
  EXPECT_TRUE(waitFor([&] { return pasteboard()->string().value_or("") == "⛏️"; }, 60))
      << pasteboard()->string().value_or("<none>");
}

TEST_F(RealExtension, ListPushesDetailAndCopies) {
  // The corpus leaves out the license texts the command imports; a small file of that shape.
  const std::string copy = sb.path("src-choose-a-license");
  fs::copy(corpus + "/choose-a-license", copy, fs::copy_options::recursive);
  sb.write("src-choose-a-license/src/licenses.json", R"({"licenses": [
    {"name": "MIT License", "subtitle": "Short and simple", "url": "https://choosealicense.com/licenses/mit/",
     "info": "A permissive license", "content": "MIT License\n\nCopyright (c) [year] [fullname]"},
    {"name": "The Unlicense", "subtitle": "Public domain", "url": "https://choosealicense.com/licenses/unlicense/",
     "info": "No conditions", "content": "This is free and unencumbered software."}]})");
  install(copy);
  Launcher l(sb);
  std::string text = until(l, "|cmd=extensions.choose-a-license/index", has("The Unlicense"));
  EXPECT_NE(text.find("> MIT License | Short and simple"), std::string::npos) << text;
  // Enter on the selected license pushes its detail page, and its name appears in the title there.
  text = until(l, "@same|enter", has("[p] License: MIT License"));
  EXPECT_NE(text.find("↩ Copy to Clipboard"), std::string::npos) << text;
  EXPECT_NE(text.find("⌘↩ Actions"), std::string::npos) << text;
  l.snapshot("@same|enter|nopng");
  // The "\n\n" in the file above is a JSON escape, so the copied text must contain two real line
  // feeds.
  EXPECT_TRUE(waitFor(
      [&] {
        return pasteboard()->string().value_or("") ==
               "MIT License\n\nCopyright (c) [year] [fullname]";
      },
      60))
      << pasteboard()->string().value_or("<none>");
}

TEST_F(RealExtension, FormSubmitsAndMenuBarShowsItsItems) {
  install(corpus + "/convert-px-to-vw-vh");
  Launcher l(sb);
  std::string text = until(l, "|cmd=extensions.convert-px-to-vw-vh/index", has("Submit Form"));
  EXPECT_NE(text.find("Property | Width"), std::string::npos) << text;
  EXPECT_NE(text.find("Device | Desktop - 1440px"), std::string::npos) << text;
  // Size in pixels: its edit page takes the typed value.
  text = until(l, "@same|down|down|down|enter", has("Set Size in pixels"));
  // The typed text goes into the edit page, and Enter returns to the form, whose row now shows the
  // value.
  text = until(l, "@same|q=144|enter", has("Size in pixels | 144"));
  // The test for being done ignores the dump and watches the pasteboard, since submitting shows
  // its result there: 144 of 1440 pixels is a tenth of the width, or 10.000vw.
  text = until(l, "@same|down|down|down|down|down|enter", [&](const std::string&) {
    return pasteboard()->string().value_or("") == "10.000vw";
  });
  // until() also returns when its time is up, so the value is checked once more.
  EXPECT_EQ(pasteboard()->string().value_or("<none>"), "10.000vw") << text;

  // The menu-bar command: no tray here, so its menu is the launcher view, history included.
  text = until(l, "|cmd=extensions.convert-px-to-vw-vh/menu-bar", has("Stop Menu Bar Command"));
  EXPECT_NE(text.find("Configure Command"), std::string::npos) << text;
  // This entry comes from the conversion submitted above, so the two halves of the test have to
  // run in this order.
  EXPECT_NE(text.find("1440px / 144px → 10.000vw"), std::string::npos) << text;
  EXPECT_NE(text.find("Stop Menu Bar Command | Conversion History"), std::string::npos) << text;
}

TEST_F(RealExtension, NoViewCommandsFinishWithTheirMessage) {
  install(corpus + "/clear-clipboard");
  install(corpus + "/dice-and-coin");
  // Puts something there to be cleared; otherwise the wait below would succeed before the command
  // had run.
  pasteboard()->setString("something secret");
  Launcher l(sb);
  // Its HUD closes the window, and with it the command's view: the pasteboard tells.
  l.snapshot("|cmd=extensions.clear-clipboard/index|nopng");
  // After a clear string() holds no value at all, which differs from an empty text.
  EXPECT_TRUE(waitFor([&] { return !pasteboard()->string(); }, 90))
      << pasteboard()->string().value_or("");
  std::string text;
  text = until(l, "|cmd=extensions.dice-and-coin/toss-coin", has("= Finished"));
  // The toss is random, so either side is accepted.
  EXPECT_TRUE(text.find("🪙 Heads!") != std::string::npos ||
              text.find("🪙 Tails!") != std::string::npos)
      << text;
}

TEST_F(RealExtension, PreferencesAreSetFromTheAlternateActionAndRead) {
  install(corpus + "/dice-and-coin");
  // Written before the launcher starts. The test then searches for this command by its title
  // instead of starting it by id.
  sb.write("config/kestrun/config", "extensions.enable = dice-and-coin/throw-custom-dice\n");
  Launcher l(sb);
  std::string text =
      until(l, "throw custom dice", has("{extensions.dice-and-coin/throw-custom-dice}"));
  text = until(l, "@same|cmdenter", has("Save Preferences"));
  // Nothing has been saved yet, so these are the defaults, 1 and 6.
  EXPECT_NE(text.find("Min * | 1"), std::string::npos) << text;
  EXPECT_NE(text.find("Max * | 6"), std::string::npos) << text;
  text = until(l, "@same|down|enter", has("Set Max *"));
  // Lowers Max to the value Min already has, which sets up the refusal at the end.
  text = until(l, "@same|q=1|enter", has("Max * | 1"));
  text = until(l, "@same|down|down|enter", has("= Finished"));
  EXPECT_NE(text.find("Preferences saved"), std::string::npos) << text;
  json saved =
      json::parse(sb.read("data/extensions/dice-and-coin/preferences.json"), nullptr, false);
  // Preferences are stored per command, and the value is the typed text "1", not a number.
  EXPECT_EQ(saved["commands"]["throw-custom-dice"]["max"], "1") << saved.dump();
  // The command reads them: a die from 1 to 1 is refused.
  text = until(l, "|cmd=extensions.dice-and-coin/throw-custom-dice", has("= Extension failed"));
  // Min is still 1 and Max is now 1, and 1 is not less than 1. With the default of 6 the command
  // would have accepted the range, so the refusal proves that it read the saved value.
  EXPECT_NE(text.find("Error: Min value must be less than max value"), std::string::npos) << text;
}

}  // namespace
