// The snippets file: parser, problems, escapes, writer, template and preview.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/match.h"
#include "core/text.h"
#include "harness/sandbox.h"
#include "modules/snippets/snippets.h"

namespace {

// name \t keys \t body per snippet, then "! problem" lines.
std::string dump(const std::string& text) {
  // Problems are gathered apart from the snippets, so the dump lists them last even where the
  // parser met a problem before a later snippet.
  std::vector<std::string> problems;
  std::string out;
  for (const Snip& s : parseSnippetText(text, &problems)) {
    // The fourth column is the 1-based line of the snippet's header. Bodies go in unescaped, so a
    // body of several lines spreads over several lines of the dump.
    out += s.name + "\t" + s.keys + "\t" + s.body + "\t" + std::to_string(s.line) + "\n";
  }
  for (auto& p : problems) out += "! " + p + "\n";
  return out;
}

// One input with its full expected dump, problems included; `what` is only the label printed when
// the comparison fails.
struct ParseCase {
  const char* what;
  std::string text;
  std::string want;
};

TEST(SnippetParser, Cases) {
  const ParseCase cases[] = {
      {"empty file", "", ""},
      {"header and body", "--- Sig | s\nBest\n", "Sig\ts\tBest\t1\n"},
      {"keywords keep a second bar", "--- A | b | c\nx", "A\tb | c\tx\t1\n"},
      {"trailing bar dropped", "--- A |\nx\n", "A\t\tx\t1\n"},
      {"name trimmed, tabs and no-break spaces", "---  \tA\u00A0 \nx", "A\t\tx\t1\n"},
      {"comments before the first header", "# c\n\n  # d\n--- A\nx", "A\t\tx\t4\n"},
      {"stray text reported once, for the first line", "# c\nstray\nmore\n--- A\nx",
       "A\t\tx\t4\n! line 2: text before the first \"--- name\" line, ignored\n"},
      {"not headers before the first one", "---A\n --- A\n---\n--- B\nx",
       "B\t\tx\t4\n! line 1: text before the first \"--- name\" line, ignored\n"},
      {"not headers inside a body", "--- A\n---A\n --- A\n---\n# not a comment",
       "A\t\t---A\n --- A\n---\n# not a comment\t1\n"},
      {"empty name skips its body silently", "--- A\nx\n--- \nlost\nlost\n--- B\ny",
       "A\t\tx\t1\nB\t\ty\t6\n! line 3: a snippet needs a name after \"--- \", skipped\n"},
      {"duplicate ignoring case", "--- Sig\nx\n--- sig\ny\n",
       "Sig\t\tx\t1\n! line 3: \"sig\" is already used above, skipped\n"},
      {"no text before the next header's problem", "--- A\n\n  \n--- \nz\n--- b\nq",
       "b\t\tq\t6\n"
       "! line 1: \"A\" has no text, skipped\n"
       "! line 4: a snippet needs a name after \"--- \", skipped\n"},
      {"a snippet without text leaves its name free", "--- Todo\n\n--- todo\nbuy milk\n",
       "todo\t\tbuy milk\t3\n! line 1: \"Todo\" has no text, skipped\n"},
      {"header directly followed by a header", "--- A\n--- B\nb",
       "B\t\tb\t2\n! line 1: \"A\" has no text, skipped\n"},
      {"trailing blank lines go, leading ones and end spaces stay",
       "--- A\nHi\n\n  \n--- B\n\n\nHi  ", "A\t\tHi\t1\nB\t\t\n\nHi  \t5\n"},
      {"escapes undone", "--- A\n\\--- x\n\\\\---\n\\-x\n\\---",
       "A\t\t--- x\n\\---\n\\-x\n---\t1\n"},
      {"CR LF and lone CR", "--- A\r\nx\r\ny\r--- a\rz",
       "A\t\tx\ny\t1\n! line 4: \"a\" is already used above, skipped\n"},
      {"byte-order mark", "\xEF\xBB\xBF--- A\nx", "A\t\tx\t1\n"},
      {"invalid UTF-8", "--- A\nx\xC3(\n", "! the file is not UTF-8 text, nothing loaded\n"},
      {"surrogate bytes are not UTF-8", "--- A\n\xED\xA0\x80",
       "! the file is not UTF-8 text, nothing loaded\n"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(dump(c.text), c.want) << c.what;
}

// Line endings must change neither the bodies nor the line numbers in problems, so the same text
// is dumped in both forms and compared whole.
TEST(SnippetParser, CrLfFileMatchesLfFile) {
  std::string lf = "# c\nstray\n--- A | k\nx\n\n--- a\n--- B\ny\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(dump(crlf), dump(lf));
  EXPECT_NE(dump(lf).find("line 6"), std::string::npos);
}

TEST(SnippetEntry, EscapesAndRoundTrips) {
  // An entry starts with a blank line to set it off from the one above. The parser drops trailing
  // blank lines, so that separator does not become part of the previous body.
  EXPECT_EQ(snippetEntry("Sig | s", "Hello"), "\n--- Sig | s\nHello\n");
  // CR LF and lone CR are written as LF, and a line the parser would unescape or take for a header
  // gains one backslash. "-x" is neither, so it stays.
  EXPECT_EQ(snippetEntry("A", "--- x\r\n\\---\rok\n-x"), "\n--- A\n\\--- x\n\\\\---\nok\n-x\n");
  // None of these bodies ends in a blank line, because the parser drops those and the round trip
  // would then not give back the same text.
  for (std::string body : {"--- x", "\\--- y\n\\\\---z\n---", "a\n\n  b  ", "#x\n---"}) {
    auto got = parseSnippetText(snippetEntry("N", body), nullptr);
    // An assertion rather than an expectation, since the next line indexes the first snippet.
    ASSERT_EQ(got.size(), 1u) << body;
    EXPECT_EQ(got[0].body, body);
  }
}

// The template is written only when the file does not exist yet, and missing parent folders are
// made on the way. An existing file keeps its content and is given a final newline first if it
// lacks one, so the entry starts on a line of its own.
TEST(AppendWithTemplate, TemplateNewlineAndPlainAppend) {
  Sandbox sb;
  std::string p = sb.path("deep/er/file");
  ASSERT_TRUE(appendWithTemplate(p, "T\n", "one\n"));
  EXPECT_EQ(sb.read("deep/er/file"), "T\none\n");
  sb.write("noeol", "abc");
  ASSERT_TRUE(appendWithTemplate(sb.path("noeol"), "T\n", "x\n"));
  EXPECT_EQ(sb.read("noeol"), "abc\nx\n");
  // An empty file exists, so it gets the entry without the template.
  sb.write("empty", "");
  ASSERT_TRUE(appendWithTemplate(sb.path("empty"), "T\n", "x\n"));
  EXPECT_EQ(sb.read("empty"), "x\n");
  // No folder can be created under /proc, so the call has to report failure.
  EXPECT_FALSE(appendWithTemplate("/proc/nope/x", "T\n", "x"));
}

// A full disk (here: the file size limit) in the middle of an append leaves the file as it
// was, so nothing half written loads and a second import does not skip the entry as there.
TEST(AppendWithTemplate, FailedWriteLeavesTheFileAsItWas) {
  Sandbox sb;
  sb.write("snippets", "--- A\nx\n");
  const std::string before = sb.read("snippets");
  struct Case {
    const char* file;
    bool existed;
  } cases[] = {{"snippets", true}, {"new/snippets", false}};
  for (const Case& c : cases) {
    // The folder is made beforehand, so in the second case it is the write that fails and not the
    // creation of the path.
    ksMakeDirs(sb.path("new"));
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error that the code under test can handle.
    auto old = signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The old content is 8 bytes, so the limit is 24: some bytes of the append still fit before
    // the write fails, which is the half-written state to be undone. Only the soft limit is
    // lowered, so it can be raised again without privileges.
    small.rlim_cur = before.size() + 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = appendWithTemplate(sb.path(c.file), kSnippetsTemplate,
                                 snippetEntry("Big", std::string(8192, 'x')));
    // The limit holds for the whole process, so it is lifted before any expectation can report to
    // a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old);
    EXPECT_FALSE(ok) << c.file;
    if (c.existed) {
      EXPECT_EQ(sb.read(c.file), before);
    } else {
      EXPECT_FALSE(sb.exists(c.file));  // a file it created is gone again
    }
  }
}

// An append waits while another writer (a second import, the launcher's Create command) holds
// the file's lock, then adds its entry whole.
TEST(AppendWithTemplate, WaitsForTheFileLock) {
  Sandbox sb;
  sb.write("snippets", "--- A\nx\n");
  const std::string path = sb.path("snippets");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open file description. The child opens the path again inside the
  // append and gets another description, so its own lock request conflicts with this one.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The inherited descriptor shares the parent's lock. If the child kept it open, the parent's
    // close below would not release the lock and the child would wait for itself.
    close(fd);  // the lock stays with the parent's descriptor
    // `_exit` leaves without running destructors or exit handlers, so the child does not tear down
    // the sandbox object it shares with the parent's test.
    _exit(appendWithTemplate(path, kSnippetsTemplate, snippetEntry("B", "y")) ? 0 : 1);
  }
  // -1 means the child has not been reaped yet. Once `waitpid` has returned its status, a second
  // wait could not succeed, which is why the later assertion checks `st` before waiting again.
  int st = -1;
  auto exited = [&] { return waitpid(pid, &st, WNOHANG) == pid; };
  EXPECT_FALSE(waitFor(exited, 2));  // it cannot finish while the lock is held
  EXPECT_EQ(sb.read("snippets"), "--- A\nx\n");
  close(fd);
  ASSERT_TRUE(st != -1 || waitFor(exited, 30));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(sb.read("snippets"), "--- A\nx\n\n--- B\ny\n");
}

// Several processes appending at once (two imports, an import and the launcher) each get
// their whole entries in, one after another, and the template once.
TEST(AppendWithTemplate, AppendsFromSeveralProcessesDoNotInterleave) {
  Sandbox sb;
  const std::string path = sb.path("snippets");
  constexpr int kProcs = 4, kEach = 12;
  // The body names its author: the index, then 30000 copies of the process's letter. Text from
  // another process inside it would show up as a wrong letter or length.
  auto body = [](int p, int i) {
    return std::to_string(i) + std::string(30000, static_cast<char>('a' + p));
  };
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        std::string name = "p" + std::to_string(p) + "-" + std::to_string(i);
        // The call stands left of `&&`, so the remaining entries are still appended after one has
        // failed.
        ok = appendWithTemplate(path, kSnippetsTemplate, snippetEntry(name, body(p, i))) && ok;
      }
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  // Every child must have ended before the file is read, otherwise entries could still be on their
  // way.
  for (pid_t k : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(k, &st, 0), k);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::string text = sb.read("snippets");
  // `rfind` with position 0 tests for a prefix. The search from offset 1 then shows that the
  // template was not added again by another process that started without a file.
  EXPECT_EQ(text.rfind(kSnippetsTemplate, 0), 0u);
  EXPECT_EQ(text.find(kSnippetsTemplate, 1), std::string::npos);
  std::vector<std::string> problems;
  auto snips = parseSnippetText(text, &problems);
  // The message is evaluated only on failure, so `front()` is not called on an empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_EQ(snips.size(), static_cast<size_t>(kProcs * kEach));
  for (const Snip& s : snips) {
    // "p2-11" gives process 2 and index 11. This relies on the process number being a single
    // digit.
    int p = s.name[1] - '0', i = std::stoi(s.name.substr(3));
    EXPECT_EQ(s.body, body(p, i)) << s.name;
  }
}

TEST(SnippetTemplate, EightLinesAndAllCommented) {
  std::string t = kSnippetsTemplate;
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 8);
  EXPECT_EQ(t.rfind("# Snippets for kestrun. A line \"--- Name | keywords\" starts a snippet;", 0),
            0u);
  EXPECT_NE(t.find("A text line that starts with \"--- \" is written \"\\--- \".\n"),
            std::string::npos);
  std::vector<std::string> problems;
  // Parsing the template must give neither snippets nor problems; a line that was not a comment
  // would be reported as stray text.
  EXPECT_TRUE(parseSnippetText(t, &problems).empty());
  EXPECT_TRUE(problems.empty());
}

TEST(SnippetPreview, FirstLineAndCut) {
  EXPECT_EQ(snippetPreview("  Hello  \nworld"), "Hello");
  EXPECT_EQ(snippetPreview("\n \n  second \nthird"), "second");
  EXPECT_EQ(snippetPreview("\n\n"), "");
  // The limit is 72 units: 72 letters stay whole, while 73 are cut to 71 plus the ellipsis, which
  // is 72 again.
  std::string s72(72, 'a');
  EXPECT_EQ(snippetPreview(s72), s72);
  EXPECT_EQ(snippetPreview(s72 + "b"), std::string(71, 'a') + "\u2026");
  // The cut comes before the character sequence that holds UTF-16 unit 71.
  struct Cut {
    const char* what;
    std::string text;
    size_t keep;  // ASCII letters kept before the ellipsis
  } cuts[] = {
      {"accent sequence across units 70-71", std::string(70, 'a') + "e\u0301xyz", 70},
      {"surrogate pair at units 70-71", std::string(70, 'a') + "\U0001F600xyz", 70},
      {"surrogate pair at units 71-72", std::string(71, 'a') + "\U0001F600xyz", 71},
      {"emoji with skin tone over units 69-72", std::string(69, 'a') + "\U0001F44D\U0001F3FDx", 69},
  };
  // With 70 letters, the "e" is unit 70 and its accent unit 71; the sequence holds unit 71, so
  // both go and 70 letters remain. A pair at units 71-72 starts one later, so 71 remain.
  for (const Cut& c : cuts) {
    EXPECT_EQ(snippetPreview(c.text), std::string(c.keep, 'a') + "\u2026") << c.what;
  }
  // Non-ASCII counts in UTF-16 units, not bytes: 72 é are 144 bytes but fit.
  std::string e72;
  for (int i = 0; i < 72; ++i) e72 += "\u00E9";
  EXPECT_EQ(snippetPreview(e72), e72);
}

TEST(SnipTrim, SpacesTabsAndSeparatorsButNotLineBreaks) {
  EXPECT_EQ(ksTrimUnicode(" \t\u00A0\u3000a b\u2009 "), "a b");
  // Line breaks are not trimmed, unlike the other blanks around the text.
  EXPECT_EQ(ksTrimUnicode("\na\n"), "\na\n");
  EXPECT_EQ(ksTrimUnicode(" \t "), "");
}

}  // namespace

namespace {

// The module's keystroke scorer must rank exactly as ksMatch does.
TEST(SnipScore, AgreesWithKsMatch) {
  const char* titles[] = {"Safari",      "Activity Terminal", "visual studio code", "Git", "Zoom",
                          "Lock Screen", "Café Über",         "x-ray.tool",         ""};
  const char* keys[] = {"", "lock sleep screensaver", "Ünïcode kw", "g t"};
  const char* queries[] = {"saf", "term", "vsc", "gt",   "g t", "zz",  "sl", "s",          "ün",
                           "caf", "é",    "kw",  "code", "ray", "x r", " ",  "lock sleep", "q"};
  for (const char* t : titles) {
    for (const char* k : keys) {
      // `snipScore` expects lowercased title and keywords with their masks, while `ksMatch` gets
      // the raw strings. The queries above are already lowercase, so both can take them unchanged.
      std::string key = k, ln = ksLower(t), lk = ksLower(k);
      for (const char* q : queries) {
        std::string query = q;
        EXPECT_EQ(snipScore(ln, snipMask(ln), lk, snipMask(lk), query, snipMask(query)),
                  ksMatch(t, &key, q))
            << t << " / " << k << " / " << q;
      }
    }
  }
}

}  // namespace
