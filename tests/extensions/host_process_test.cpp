// Sessions with a real host process: a scripted stand-in for runtime.sh speaks the protocol.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/config.h"
#include "core/files.h"
#include "extensions/env.h"

namespace {

// A host folder whose runtime.sh is the given shell script (after a line setting $here).
std::string standIn(ExtEnv& env, const std::string& body) {
  const std::string dir = env.sb.path("host");
  // The $here prefix lets a script leave marker files beside itself whatever its working
  // directory; the tests read them back through the returned folder.
  env.sb.write("host/runtime.sh", "here=\"$(dirname \"$0\")\"\n" + body);
  env.sb.write("host/host.cjs", "// not run: the stand-in speaks for it\n");
  ksSetEnv("KS_EXT_HOST", dir.c_str());
  return dir;
}

// Opens the file afresh on each call, so a test can poll it while the script still appends. A
// missing file gives an empty vector: a check such as size() == 2 just stays false, and .at(0)
// throws instead of reading past the end.
std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// What start() writes as the first line of the script's input. The first test parses that line
// before comparing, so key order and spacing don't matter.
const json kStart = {{"op", "command"},  {"cid", "extensions.demo/index"},
                     {"dir", "/x/demo"}, {"support", "/y/demo"},
                     {"name", "index"},  {"configure", false},
                     {"dark", false}};

TEST(ExtHostProcess, StartFramingRepliesAndStop) {
  ExtEnv env;
  // "${PELLART_SHIM_QUIET-unset}" prints unset only when the variable is missing, so an empty
  // value would show as an empty line. The request is split over two printf calls: the first ends
  // after "id":5, with no line feed, so the session has to keep that piece until the rest arrives.
  // The line "not json" in between must be dropped without upsetting its neighbours.
  const std::string dir = standIn(env, R"(
printf '%s\n' "$@" > "$here/args"
printf '%s\n' "${PELLART_SHIM_QUIET-unset}" > "$here/env"
read -r start; printf '%s\n' "$start" > "$here/start"
printf '{"event":"view","page":"p1","rows":[{"title":"From host","id":1}]}\nnot json\n{"event":"request","id":5,'
printf '"method":"host.clipboard.copy","params":{"content":"copied"}}\n'
while read -r line; do printf '%s\n' "$line" >> "$here/in"; done
)");
  auto s = std::make_shared<KSExtensionSession>();
  s->start(kStart, "Demo");
  // Nothing has been pumped yet, so start() itself shows the view and raises the busy count.
  EXPECT_EQ(env.calls.front(), "show");
  EXPECT_EQ(env.busy, 1);
  // The script creates "in" only after reading a line that follows its own output, here the reply
  // to request 5. By then args, env and start have long been written and need no wait of their
  // own.
  ASSERT_TRUE(pumpUntil([&] { return ksExists(dir + "/in"); }));
  EXPECT_EQ(lines(dir + "/args"), (std::vector<std::string>{ksDataDir() + "/extension-runtime",
                                                            "--progress", dir + "/host.cjs"}));
  EXPECT_EQ(lines(dir + "/env"), std::vector<std::string>{"1"});
  EXPECT_EQ(json::parse(lines(dir + "/start").at(0)), kStart);
  EXPECT_EQ(lines(dir + "/in"), std::vector<std::string>{R"({"reply":5})"});
  EXPECT_EQ(ksPasteboard()->string().value_or(""), "copied");
  EXPECT_EQ(s->assets, "/x/demo/assets");
  EXPECT_EQ(s->menuKey.value_or(""), "extensions.demo/index");
  // The starting page also has exactly one row, so the title is needed to tell the host's view
  // from it.
  ASSERT_TRUE(pumpUntil([&] {
    return env.top() && env.top()->rows("").size() == 1 &&
           env.top()->rows("")[0]->title == "From host";
  }));
  env.top()->rows("")[0]->run(false);
  ASSERT_TRUE(pumpUntil([&] { return lines(dir + "/in").size() == 2; }));
  // The action carries the id the host gave the row, and the false passed to run() comes out as
  // "more".
  EXPECT_EQ(json::parse(lines(dir + "/in")[1]),
            (json{{"op", "action"}, {"id", 1}, {"query", ""}, {"more", false}}));
  // Leaving the view stops the host; its end is noticed and the busy count drops.
  env.top()->closed();
  ASSERT_TRUE(pumpUntil([&] { return env.busy == 0; }));
  EXPECT_EQ(s->task, -1);
  EXPECT_TRUE(s->finished);
  s->send({{"op", "search"}, {"query", "after the end"}});  // dropped, no broken pipe
}

TEST(ExtHostProcess, HostThatEndsShowsOneDonePage) {
  // The first script ends without a word and gets the stopped page. The second says done and then
  // ends, and its exit must not replace "Copied" with the failure text. The third ends with status
  // 3 during setup and reads the same as the first, so the exit status makes no difference to the
  // page.
  struct Case {
    const char* script;
    std::string row, hint;
  } cases[] = {
      {"read -r start\n",
       "Extension host stopped. Check the connection on first launch, then try again.",
       "Extension failed"},
      {"read -r start\nprintf '{\"event\":\"done\",\"message\":\"Copied\"}\\n'\n", "Copied",
       "Finished"},
      {"read -r start\nprintf '{\"event\":\"setup\",\"stage\":\"download\"}\\n'\nexit 3\n",
       "Extension host stopped. Check the connection on first launch, then try again.",
       "Extension failed"},
  };
  for (const Case& c : cases) {
    ExtEnv env;
    standIn(env, c.script);
    auto s = std::make_shared<KSExtensionSession>();
    s->start(kStart, "Demo");
    // The busy count drops when the host's end has been noticed, so a page pushed because of the
    // exit would already be among the calls counted below.
    ASSERT_TRUE(pumpUntil([&] { return env.busy == 0; })) << c.script;
    ViewP v = env.top();
    ASSERT_TRUE(v);
    EXPECT_EQ(rowLines(v->rows("")), std::vector<std::string>{c.row}) << c.script;
    EXPECT_EQ(v->hint.value_or(""), c.hint);
    EXPECT_EQ(s->page, "done");
    // The starting page and one done page.
    EXPECT_EQ(std::count_if(env.calls.begin(), env.calls.end(),
                            [](const std::string& x) { return x.rfind("push", 0) == 0; }),
              2);
  }
}

TEST(ExtHostProcess, HostThatCannotStartShowsTheSystemError) {
  ExtEnv env;
  standIn(env, "exit 0\n");
  auto s = std::make_shared<KSExtensionSession>();
  // Set before start(), which launches the host through this path. The launch fails at once, the
  // script never runs, and all the checks below hold without pumping.
  s->shell = env.sb.path("no/such/shell");
  s->start(kStart, "Demo");
  ViewP v = env.top();
  ASSERT_TRUE(v);
  EXPECT_EQ(rowLines(v->rows("")), std::vector<std::string>{"No such file or directory"});
  EXPECT_EQ(v->hint.value_or(""), "Extension failed");
  EXPECT_EQ(env.busy, 0);
  EXPECT_EQ(s->task, -1);
}

TEST(ExtHostProcess, HostIgnoringTermIsKilled) {
  ExtEnv env;
  // An ignored TERM is inherited by the sleep children too, so the endless loop can only be ended
  // by a signal that can't be ignored. The busy count reaching 0 is therefore the proof of the
  // kill.
  const std::string dir = standIn(env, R"(
trap '' TERM
read -r start
printf '{"event":"view","page":"p1","rows":[]}\n'
echo up > "$here/up"
while :; do sleep 0.2; done
)");
  auto s = std::make_shared<KSExtensionSession>();
  s->start(kStart, "Demo");
  // The file shows that the trap is in place; the page shows that the session has handled the view
  // which is then closed.
  ASSERT_TRUE(pumpUntil([&] { return ksExists(dir + "/up") && s->page == "p1"; }));
  env.top()->closed();
  ASSERT_TRUE(pumpUntil([&] { return env.busy == 0; }));
  EXPECT_TRUE(s->detached);
}

TEST(ExtHostProcess, HeadlessCommandsGoOnAfterTheViewCloses) {
  ExtEnv env;
  // The script needs one more line after its view event. "after" can only appear if closing the
  // view left both the process and its input pipe open.
  const std::string dir = standIn(env, R"(
read -r start
printf '{"event":"running","headless":true}\n{"event":"view","page":"p1","rows":[]}\n'
read -r line; printf '%s\n' "$line" > "$here/after"
)");
  auto s = std::make_shared<KSExtensionSession>();
  s->start(kStart, "Demo");
  // allowFinish comes from the "running" event and has to be set before closed(); without it,
  // closing the view stops the host, as in the first test.
  ASSERT_TRUE(pumpUntil([&] { return s->allowFinish && s->page == "p1"; }));
  env.top()->closed();
  s->send({{"op", "search"}, {"query", "still there"}});
  ASSERT_TRUE(pumpUntil([&] { return ksExists(dir + "/after"); }));
  EXPECT_EQ(json::parse(lines(dir + "/after").at(0)),
            (json{{"op", "search"}, {"query", "still there"}}));
  // After its single line the script ends by itself, which releases the busy count without a stop.
  ASSERT_TRUE(pumpUntil([&] { return env.busy == 0; }));
}

}  // namespace
