// The host protocol: framing, requests with their replies and effects, and host events.
#include <gtest/gtest.h>

#include "extensions/env.h"

namespace {

TEST(ExtFraming, LinesBecomeObjectsInOrderAndOthersAreDropped) {
  // In the second case the first two chunks yield nothing and the third completes one object. In
  // the third case arrays, numbers, plain text and empty lines are valid or harmless lines but no
  // objects, so they are dropped and the line after them still gets through. In the last case the
  // \\n inside the string is a backslash and an n, not a line feed, so it doesn't end the line,
  // and the two raw bytes of é come through unchanged.
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> objects;  // dumped
    std::string left;                  // bytes still waiting for their line feed
  } cases[] = {
      {{"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, ""},
      {{"{\"a\"", ":1", "}\n"}, {"{\"a\":1}"}, ""},
      {{"[1,2]\n", "42\n", "not json\n", "\n", "{\"ok\":true}\n"}, {"{\"ok\":true}"}, ""},
      {{"{\"a\":1}\n{\"cut\":"}, {"{\"a\":1}"}, "{\"cut\":"},
      {{"{\"s\":\"caf\xc3\xa9 \\n\"}\n"}, {"{\"s\":\"caf\xc3\xa9 \\n\"}"}, ""},
  };
  for (const Case& c : cases) {
    // One reader for all chunks of a case, because it carries the unfinished line from one feed()
    // to the next.
    ExtLineReader r;
    std::vector<std::string> got;
    for (const std::string& chunk : c.chunks) {
      // A single chunk can complete several lines, so feed() returns a list, in the order of the
      // lines.
      for (const json& o : r.feed(chunk.data(), chunk.size())) got.push_back(o.dump());
    }
    EXPECT_EQ(got, c.objects) << c.chunks[0];
    // Only the bytes after the last line feed may remain; "{\"cut\":" waits here while the object
    // before it has already been delivered.
    EXPECT_EQ(r.buffer, c.left);
  }
}

// One request and all the traces it may leave: the reply, the pasteboard, the calls on the
// launcher and the targets opened. Each is compared in full, so a side effect that isn't listed
// fails the case.
struct RequestCase {
  const char* name;
  json request;            // the event, without "event"
  json reply;              // the exact reply
  std::string pasteboard;  // the first item's types and texts afterwards ("" for empty)
  std::vector<std::string> calls;
  std::vector<std::string> opened;
  bool detached = false;
};

// Joins the types of all items in the order they were set, each as "type=data;". A type with no
// data still shows, as in "org.nspasteboard.ConcealedType=;", and an unexpected second item would
// show up too.
std::string pbText() {
  std::string out;
  for (const PbItem& item : ksPasteboard()->items()) {
    for (const auto& [type, data] : item.reps) out += type + "=" + data + ";";
  }
  return out;
}

TEST(ExtRequests, EveryMethodIsAnsweredWithItsReplyAndEffect) {
  // Each request gets a reply, because the host waits for one under its id. The id is echoed as it
  // came, number or string, and a missing one is answered as 0. A failure puts its text under
  // "error" beside the id. Unsupported clipboard content is refused before anything is cleared, so
  // "before" survives. An application of null counts as not given, while a named one is refused
  // and nothing is opened. Parameters that are no object, such as 3, don't stop the reply.
  const RequestCase cases[] = {
      {"clear", {{"id", 1}, {"method", "host.clipboard.clear"}}, {{"reply", 1}}, "", {}, {}},
      {"copy text",
       {{"id", 2}, {"method", "host.clipboard.copy"}, {"params", {{"content", "hello"}}}},
       {{"reply", 2}},
       "public.utf8-plain-text=hello;",
       {},
       {}},
      {"copy text and html",
       {{"id", 3},
        {"method", "host.clipboard.copy"},
        {"params", {{"content", {{"text", "t"}, {"html", "<b>t</b>"}}}}}},
       {{"reply", 3}},
       "public.utf8-plain-text=t;public.html=<b>t</b>;",
       {},
       {}},
      {"copy a file",
       {{"id", 4},
        {"method", "host.clipboard.copy"},
        {"params", {{"content", {{"file", "/tmp/a b.txt"}}}}}},
       {{"reply", 4}},
       "public.file-url=file:///tmp/a%20b.txt;",
       {},
       {}},
      {"copy concealed",
       {{"id", 5},
        {"method", "host.clipboard.copy"},
        {"params", {{"content", "secret"}, {"options", {{"concealed", true}}}}}},
       {{"reply", 5}},
       "public.utf8-plain-text=secret;org.nspasteboard.ConcealedType=;",
       {},
       {}},
      {"copy nothing",
       {{"id", 6}, {"method", "host.clipboard.copy"}, {"params", {{"content", json::object()}}}},
       {{"reply", 6}, {"error", "Unsupported clipboard content."}},
       "public.utf8-plain-text=before;",
       {},
       {}},
      {"paste",
       {{"id", 7}, {"method", "host.clipboard.paste"}, {"params", {{"content", "p"}}}},
       {{"reply", 7}},
       "public.utf8-plain-text=p;",
       {"paste"},
       {}},
      {"paste while detached",
       {{"id", 8}, {"method", "host.clipboard.paste"}, {"params", {{"content", "p"}}}},
       {{"reply", 8}},
       "public.utf8-plain-text=p;",
       {},
       {},
       true},
      {"read at an offset",
       {{"id", 9}, {"method", "host.clipboard.read"}, {"params", {{"offset", 1}}}},
       {{"reply", 9}, {"error", "Unsupported clipboard operation."}},
       "public.utf8-plain-text=before;",
       {},
       {}},
      {"other clipboard method",
       {{"id", 10}, {"method", "host.clipboard.history"}},
       {{"reply", 10}, {"error", "Unsupported clipboard operation."}},
       "public.utf8-plain-text=before;",
       {},
       {}},
      {"close main window",
       {{"id", 11}, {"method", "host.system.closeMainWindow"}},
       {{"reply", 11}},
       "public.utf8-plain-text=before;",
       {"hide"},
       {}},
      {"pop to root",
       {{"id", 12}, {"method", "host.system.popToRoot"}},
       {{"reply", 12}},
       "public.utf8-plain-text=before;",
       {"pop"},
       {}},
      {"show in file manager",
       {{"id", 13}, {"method", "host.system.showInFinder"}, {"params", {{"path", "/tmp/x"}}}},
       {{"reply", 13}},
       "public.utf8-plain-text=before;",
       {},
       {"reveal /tmp/x"}},
      {"show in file manager without a path",
       {{"id", 14}, {"method", "host.system.showInFinder"}},
       {{"reply", 14}, {"error", "host.system.showInFinder is unavailable in Kestrun."}},
       "public.utf8-plain-text=before;",
       {},
       {}},
      {"open a file",
       {{"id", 15}, {"method", "host.system.open"}, {"params", {{"target", "/tmp/f.txt"}}}},
       {{"reply", 15}},
       "public.utf8-plain-text=before;",
       {},
       {"/tmp/f.txt"}},
      {"open in an application",
       {{"id", 16},
        {"method", "host.system.open"},
        {"params", {{"target", "https://a.example"}, {"application", "Firefox"}}}},
       {{"reply", 16}, {"error", "Opening in a specified application is unavailable."}},
       "public.utf8-plain-text=before;",
       {},
       {}},
      {"open with a null application",
       {{"id", 17},
        {"method", "host.system.open"},
        {"params", {{"target", "https://a.example"}, {"application", nullptr}}}},
       {{"reply", 17}},
       "public.utf8-plain-text=before;",
       {},
       {"https://a.example"}},
      {"no id",
       {{"method", "host.system.closeMainWindow"}},
       {{"reply", 0}},
       "public.utf8-plain-text=before;",
       {"hide"},
       {}},
      {"string id and unknown method",
       {{"id", "x"}, {"method", "getSelectedText"}, {"params", 3}},
       {{"reply", "x"}, {"error", "getSelectedText is unavailable in Kestrun."}},
       "public.utf8-plain-text=before;",
       {},
       {}},
      {"no method",
       {{"id", 18}},
       {{"reply", 18}, {"error", "This API is unavailable in Kestrun."}},
       "public.utf8-plain-text=before;",
       {},
       {}},
  };
  for (const RequestCase& c : cases) {
    ExtEnv env;
    // A known starting text tells three outcomes apart: "before" means the request left the
    // pasteboard alone, an empty result means it was cleared, and other text means it was written.
    ksPasteboard()->setString("before");
    TestSession t;
    t->detached = c.detached;
    json msg = c.request;
    msg["event"] = "request";
    t->receive(msg);
    // Exactly one reply: none would leave the host waiting, and a second would answer a request
    // that is already settled. The check stops the test here because sent[0] is read next.
    ASSERT_EQ(t.sent.size(), 1u) << c.name;
    EXPECT_EQ(t.sent[0], c.reply) << c.name;
    EXPECT_EQ(pbText(), c.pasteboard) << c.name;
    EXPECT_EQ(env.calls, c.calls) << c.name;
    EXPECT_EQ(env.opened, c.opened) << c.name;
  }
}

TEST(ExtRequests, ClipboardReadGivesTextHtmlAndFile) {
  ExtEnv env;
  // One item with three types, the way an application offers the same content in several forms.
  // The reply names each form separately.
  PbItem item;
  item.set(kPbText, "plain");
  item.set(kPbHTML, "<i>x</i>");
  item.set(kPbFileURL, "file:///home/u/My%20File.txt");
  ksPasteboard()->write({item});
  TestSession t;
  t->receive({{"event", "request"}, {"id", 1}, {"method", "host.clipboard.read"}});
  ASSERT_EQ(t.sent.size(), 1u);
  // The file comes back as a plain path, not as an address: the scheme is gone and %20 is a space
  // again.
  EXPECT_EQ(t.sent[0],
            (json{{"reply", 1},
                  {"value",
                   {{"text", "plain"}, {"html", "<i>x</i>"}, {"file", "/home/u/My File.txt"}}}}));
  ksPasteboard()->clear();
  t->receive({{"event", "request"},
              {"id", 2},
              {"method", "host.clipboard.read"},
              {"params", {{"offset", 0}}}});
  // An empty pasteboard is an ordinary answer with an empty object, not an error. An offset of 0
  // means the same as no offset; the table above has 1 refused.
  EXPECT_EQ(t.sent[1], (json{{"reply", 2}, {"value", json::object()}}));
}

TEST(ExtRequests, OpenThatFailsReportsTheSystemText) {
  ExtEnv env;
  env.openWorks = false;
  TestSession t;
  t->receive({{"event", "request"},
              {"id", 1},
              {"method", "host.system.open"},
              {"params", {{"target", "nothing:here"}}}});
  // A failed opening still answers the request, so the extension learns of it instead of waiting.
  EXPECT_EQ(t.sent[0], (json{{"reply", 1}, {"error", "The system could not open this target."}}));
}

TEST(ExtEvents, CloseStatusRunningAndUnknownEvents) {
  ExtEnv env;
  TestSession t;
  // Gives the session a page of its own, so that the status message has a view whose hint it can
  // change.
  t.view("p1", json::array({{{"title", "a"}}}));
  ViewP v = env.top();
  ASSERT_TRUE(v);
  t->receive({{"event", "status"}, {"message", "Loading items"}});
  // The view fetched earlier is read again: the message changes it in place.
  EXPECT_EQ(v->hint.value_or(""), "Loading items");
  t->receive({{"event", "running"}, {"headless", true}});
  EXPECT_TRUE(t->allowFinish);
  t->receive({{"event", "running"}, {"headless", "yes"}});
  // Only the JSON value true counts. "yes" doesn't keep the earlier setting either; it resets the
  // flag to false.
  EXPECT_FALSE(t->allowFinish);
  // The view above has left calls behind; from here on the list must hold only what the next
  // events cause.
  env.calls.clear();
  t->receive({{"event", "no-such-event"}});
  t->receive({{"not-an-event", 1}});
  // Covers both an event with an unknown name and a message without an "event" key. Neither may
  // touch the launcher.
  EXPECT_TRUE(env.calls.empty());
  t->receive({{"event", "close"}});
  EXPECT_EQ(env.calls, std::vector<std::string>{"pop"});
  // Closing detached the session (its view's closed handler ran): a later close does nothing.
  EXPECT_TRUE(t->detached);
  // The session's view is gone, so another pop would take away a view that belongs to something
  // else.
  env.calls.clear();
  t->receive({{"event", "close"}});
  t->receive({{"event", "status"}, {"message", "late"}});
  EXPECT_TRUE(env.calls.empty());
}

TEST(ExtEvents, DoneShowsOneDonePageWithItsHint) {
  // The row and the hint are chosen separately. "error" decides between "Finished" and "Extension
  // failed", and an error without a message gets "Extension stopped" as its row. With neither
  // message nor error there is nothing to tell, so the view just closes.
  struct Case {
    json done;
    std::string row;  // "" when the view closes instead
    std::string hint;
  } cases[] = {
      {{{"event", "done"}, {"message", "All set"}}, "All set", "Finished"},
      {{{"event", "done"}, {"message", "Boom"}, {"error", true}}, "Boom", "Extension failed"},
      {{{"event", "done"}, {"error", true}}, "Extension stopped", "Extension failed"},
      {{{"event", "done"}}, "", ""},
  };
  for (const Case& c : cases) {
    ExtEnv env;
    TestSession t;
    t.view("p1", json::array({{{"title", "a"}}}));
    // Drops the push of the first page, so that the count below sees only what finishing causes.
    env.calls.clear();
    t->receive(c.done);
    // The host then exits: no second done page.
    t->hostEnded();
    if (c.row.empty()) {
      // A single pop also shows that the host's exit, coming after done, adds neither a page nor a
      // second pop.
      EXPECT_EQ(env.calls, std::vector<std::string>{"pop"}) << c.done.dump();
      continue;
    }
    // rfind() with position 0 matches only at the start, so this counts the calls that begin with
    // "push".
    ASSERT_EQ(std::count_if(env.calls.begin(), env.calls.end(),
                            [](const std::string& s) { return s.rfind("push", 0) == 0; }),
              1)
        << c.done.dump();
    ViewP v = env.top();
    ASSERT_TRUE(v);
    auto rows = v->rows("");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->title, c.row);
    EXPECT_EQ(rows[0]->verb.value_or(""), "Back");
    EXPECT_EQ(v->hint.value_or(""), c.hint);
    EXPECT_EQ(t->page, "done");
    // A row of a finished session closes the view.
    rows[0]->run(false);
    // There is no host left to take an action, so the row acts on the launcher itself.
    EXPECT_EQ(env.calls.back(), "pop");
  }
}

TEST(ExtEvents, HostExitWithoutDoneShowsTheStoppedPage) {
  ExtEnv env;
  TestSession t;
  t.view("p1", json::array({{{"title", "a"}}}));
  // Reports the end of the host directly, with no process involved and no done event before it.
  // That missing event is what makes the page say it failed.
  t->hostEnded();
  ViewP v = env.top();
  ASSERT_TRUE(v);
  EXPECT_EQ(rowLines(v->rows("")),
            std::vector<std::string>{
                "Extension host stopped. Check the connection on first launch, then try again."});
  EXPECT_EQ(v->hint.value_or(""), "Extension failed");
}

TEST(ExtEvents, SetupStagesReshowTheStartingPage) {
  // The stage picks the title and "bytes" the second text. 1500000 divided by 1000000 gives "1.5
  // MB downloaded", while 999 is too small for that and is shown in bytes. A missing count, 0 and
  // the string "12" all give "One-time setup", so only a positive number counts as progress. An
  // unknown stage changes nothing.
  struct Case {
    json setup;
    std::string line;  // "" when ignored
  } cases[] = {
      {{{"stage", "download"}}, "Downloading Node.js… | One-time setup"},
      {{{"stage", "download"}, {"bytes", 1500000}}, "Downloading Node.js… | 1.5 MB downloaded"},
      {{{"stage", "verify"}, {"bytes", 0}}, "Verifying the download… | One-time setup"},
      {{{"stage", "unpack"}, {"bytes", "12"}}, "Unpacking Node.js… | One-time setup"},
      {{{"stage", "ready"}, {"bytes", 999}}, "Starting the extension host… | 999 bytes downloaded"},
      {{{"stage", "compile"}}, ""},
  };
  for (const Case& c : cases) {
    ExtEnv env;
    TestSession t;
    extShowStarting(t.s, "Starting extension host…", "");
    // Fetched before the event, so the rows read later prove that this very view changed.
    ViewP v = env.top();
    ASSERT_TRUE(v);
    json m = c.setup;
    m["event"] = "setup";
    t->receive(m);
    auto rows = v->rows("");
    ASSERT_EQ(rows.size(), 1u);
    // An ignored stage leaves the first title, which stands alone because the starting page was
    // given an empty second text.
    EXPECT_EQ(rowLines(rows)[0], c.line.empty() ? "Starting extension host…" : c.line)
        << c.setup.dump();
    // Setup isn't finished by any of the stages, so the row keeps spinning and Enter keeps
    // offering to cancel.
    EXPECT_TRUE(rows[0]->spinning);
    EXPECT_EQ(rows[0]->verb.value_or(""), "Cancel");
    EXPECT_EQ(env.pushed.size(), 1u) << "the starting page is updated in place";
  }
}

TEST(ExtEvents, BackClosesOnTheStartingPageAndAsksTheHostElsewhere) {
  ExtEnv env;
  TestSession t;
  // The host hasn't shown a page yet and may not even be running. Back must work without it, so it
  // closes the view and sends nothing.
  extShowStarting(t.s, "Starting extension host…", "");
  env.top()->back();
  EXPECT_EQ(env.calls.back(), "pop");
  EXPECT_TRUE(t.sent.empty());

  ExtEnv env2;
  TestSession u;
  u.view("list", json::array());
  env2.top()->back();
  ASSERT_EQ(u.sent.size(), 1u);
  // Once the host has a page, only the host knows what lies behind it. The launcher therefore asks
  // and leaves its own view as it is.
  EXPECT_EQ(u.sent[0], (json{{"op", "back"}}));
  u->receive({{"event", "done"}, {"message", "bye"}});
  // After done nobody would answer a "back" message, so the launcher closes the view itself, and
  // the count of sent messages stays at one.
  env2.top()->back();
  EXPECT_EQ(env2.calls.back(), "pop");
  EXPECT_EQ(u.sent.size(), 1u);
}

}  // namespace
