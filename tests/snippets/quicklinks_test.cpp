// The quicklinks file parser and URL templating.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness/sandbox.h"
#include "modules/snippets/snippets.h"

namespace {

std::string dump(const std::string& text) {
  std::vector<std::string> problems;
  std::string out;
  for (const Link& l : parseQuicklinks(text, &problems)) {
    out += l.name + "|" + l.keys + "|" + l.target + "|" + l.app.value_or("-") + "|" +
           std::to_string(l.line) + (l.isURL ? "|url" : "|path") + "\n";
  }
  for (auto& p : problems) out += "! " + p + "\n";
  return out;
}

struct Case {
  const char* text;
  const char* want;
};

// Separators need blanks around them: "A | k=v = /x" splits at " = " and keeps k=v as the keyword,
// while "a=b" is refused. The application follows the last " @ ". A name is taken only by a line
// that was accepted, so "bad = /ok" works after the broken "bad = x".
TEST(QuicklinkParser, Cases) {
  const Case cases[] = {
      {"# c\n\n   \nProjects = ~/Projects", "Projects||~/Projects|-|4|path\n"},
      {"Mail | m = mailto:me", "Mail|m|mailto:me|-|1|url\n"},
      {"A | b | c = /x", "A|b | c|/x|-|1|path\n"},
      {"A | = /x", "A||/x|-|1|path\n"},
      {"A | k=v = /x", "A|k=v|/x|-|1|path\n"},
      {"x = file:///tmp @ Safari", "x||file:///tmp|Safari|1|url\n"},
      {"x = file:///tmp @ b @ Safari", "x||file:///tmp @ b|Safari|1|url\n"},
      {"x = file:///tmp @", "! line 1: \"x\": no app after \"@\", skipped\n"},
      {"= file:///tmp @", "! line 1: \"\": no app after \"@\", skipped\n"},
      {"x = localfile.txt",
       "! line 1: \"x\": \"localfile.txt\" is not a URL (https://\u2026) or a path (~/\u2026 or "
       "/\u2026), skipped\n"},
      {"= file:///tmp", "! line 1: a quicklink needs a name before \" = \", skipped\n"},
      {"x =", "! line 1: \"x\" has no URL or path, skipped\n"},
      {"just text", "! line 1: needs \"Name = URL or path\", skipped\n"},
      {"a=b", "! line 1: needs \"Name = URL or path\", skipped\n"},
      {"x = /\nX = /tmp\nx = /y",
       "x||/|-|1|path\n! line 2: \"X\" is already used above, skipped\n"
       "! line 3: \"x\" is already used above, skipped\n"},
      {"bad = x\nbad = /ok",
       "bad||/ok|-|2|path\n! line 1: \"bad\": \"x\" is not a URL (https://\u2026) or a path "
       "(~/\u2026 or /\u2026), skipped\n"},
      {"\xEF\xBB\xBF"
       "a = /a\r\nb = /b\rc = 1x:y",
       "a||/a|-|1|path\nb||/b|-|2|path\n"
       "! line 3: \"c\": \"1x:y\" is not a URL (https://\u2026) or a path (~/\u2026 or /\u2026), "
       "skipped\n"},
      {"s = web+x.y-z:thing", "s||web+x.y-z:thing|-|1|url\n"},
      {"  T\u00A0 = \thttps://a.example/ \u00A0", "T||https://a.example/|-|1|url\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.text), c.want) << c.text;
  EXPECT_EQ(std::string(kQuicklinksTemplate).substr(0, 40),
            "# Quicklinks for kestrun, one per line: ");
  std::vector<std::string> problems;
  // The template may contain nothing but comments and blank lines, or each newly created file
  // would start with links or problems the user never entered.
  EXPECT_TRUE(parseQuicklinks(kQuicklinksTemplate, &problems).empty());
  EXPECT_TRUE(problems.empty());
}

// A line that does not give exactly one link fails the test here, and the empty Link lets the
// remaining cases run.
Link link(const std::string& line) {
  auto l = parseQuicklinks(line, nullptr);
  EXPECT_EQ(l.size(), 1u) << line;
  return l.empty() ? Link{} : l[0];
}

TEST(QuicklinkURL, FillingAndEncoding) {
  Sandbox sb;
  // The "~" in a target is expanded inside this process, so HOME has to be changed here; it is
  // removed again at the end.
  ksSetEnv("HOME", sb.path("home").c_str());
  const std::string home = sb.path("home");
  // In a URL the typed words are encoded completely, so "&" and "/" can't change its structure. In
  // a path they stay, and "a&b/é+ c" reaches into a folder "a&b". An escape already in the target,
  // such as %41, is not encoded twice.
  struct U {
    const char* line;
    const char* words;
    std::string want;
  } cases[] = {
      {"Docs = docs:search?q={query}", "kettle lid", "docs:search?q=kettle%20lid"},
      {"Docs = docs:search?q={query}", "a&b/\u00E9+~_.-", "docs:search?q=a%26b%2F%C3%A9%2B~_.-"},
      {"Docs = docs:search?q={query}", "", "docs:search?q="},
      {"K = https://k.example/?q={query|kettle}", "", "https://k.example/?q=kettle"},
      {"K = https://k.example/?q={query|kettle}", "tea", "https://k.example/?q=tea"},
      {"K = https://k.example/?q={query|a b}", "", "https://k.example/?q=a%20b"},
      {"E = https://e.example/{query|}x", "", "https://e.example/x"},
      {"Two = https://t.example/{query}/{query|d}", "w", "https://t.example/w/w"},
      {"Odd = https://o.example/{queryx}{query|", "w", "https://o.example/%7Bqueryx%7D%7Bquery%7C"},
      {"Sp = https://s.example/a b?x=1#frag", "", "https://s.example/a%20b?x=1#frag"},
      {"Pct = https://p.example/%41{query}", "%", "https://p.example/%41%25"},
      {"Bad = https://b.example/%zz", "", ""},
      {"Two# = https://b.example/#a#b", "", ""},
      {"V6 = http://[::1]:8080/x", "", "http://[::1]:8080/x"},
      {"Notes = ~/Notes/{query}.md", "a&b/\u00E9+ c",
       "file://" + home + "/Notes/a&b/%C3%A9+%20c.md"},
      {"Root = /", "", "file:///"},
      {"Home = ~", "", "file://" + home + "/"},
  };
  for (const U& c : cases) {
    auto u = quicklinkURL(link(c.line), c.words);
    // No URL at all is compared as an empty string, which is what "%zz" and a second "#" are
    // expected to give.
    EXPECT_EQ(u ? u->url : "", c.want) << c.line;
  }
  // The path is the plain file name, without the file: prefix.
  EXPECT_EQ(quicklinkURL(link("P = ~/Projects"), "")->path, home + "/Projects");
  EXPECT_TRUE(needsQuery(link("a = https://x/{query}")));
  // An empty default is still a default, so the link can open without asking for words.
  EXPECT_FALSE(needsQuery(link("a = https://x/{query|}")));
  EXPECT_FALSE(needsQuery(link("a = https://x/")));
  ksSetEnv("HOME", nullptr);
}

TEST(QuicklinkURL, PercentEncodingKeepsOnlyUnreserved) {
  // Letters, digits and "-._~" stay. Other characters are encoded byte by byte in UTF-8, so U+00FF
  // becomes %C3%BF.
  EXPECT_EQ(snipPercentEncode("AZaz09-._~ !*'()%\u00FF"), "AZaz09-._~%20%21%2A%27%28%29%25%C3%BF");
}

}  // namespace
