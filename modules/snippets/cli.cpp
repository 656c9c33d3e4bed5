// `kestrun --run snippets …` and `kestrun --run quicklinks …`.
#include <cstdio>
#include <cstring>

#include "core/match.h"
#include "core/text.h"
#include "modules/snippets/snippets.h"
#include "platform/platform.h"

namespace {

// Serves the snippets and quicklinks subcommands from a shell, where argv[0] is the subcommand and
// not the program name. Results go to stdout, mostly as tab-separated lines, while usage goes to
// stderr. Branches that need arguments check the count too, so a known subcommand with too few
// falls through to the usage text and exit code 2. A named snippet or link that isn't found gives
// 1.
void printRows(const std::vector<CmdP>& rows) {
  for (const CmdP& r : rows) {
    std::printf("%s\t%s\t%s\t%d\n", r->title.c_str(), r->type.value_or("").c_str(),
                r->sub.value_or("").c_str(), r->score);
  }
}

void printProblems(const std::vector<std::string>& problems) {
  for (const std::string& p : problems) std::printf("problem: %s\n", p.c_str());
}

void write(const std::string& s) {
  // Written by length, so zero bytes survive and no newline is added.
  std::fwrite(s.data(), 1, s.size(), stdout);
}

int snippetsUsage() {
  std::fputs(
      "usage: kestrun --run snippets import <raycast.json> | parse <file> | body <file> <name> "
      "| rows <query> | run <cid> | expand <text> [name=value\u2026] | pb-get | pb-set <text>\n",
      stderr);
  return 2;
}

int quicklinksUsage() {
  std::fputs(
      "usage: kestrun --run quicklinks import <raycast.json> | parse <file> | url <file> <name> "
      "[query] | rows <query>\n",
      stderr);
  return 2;
}

}  // namespace

int snippetsCli(int argc, char** argv) {
  std::string cmd = argc >= 1 ? argv[0] : "";
  if (cmd == "import" && argc >= 2) return importSnippets(argv[1]);
  if (cmd == "parse" && argc >= 2) {
    std::vector<std::string> problems;
    for (const Snip& s : parseSnippets(argv[1], &problems)) {
      std::printf("%s\t%s\t%lu\n", s.name.c_str(), s.keys.c_str(),
                  static_cast<unsigned long>(s.body.size()));
    }
    // Problems follow the entries on stdout and leave the exit code at 0.
    printProblems(problems);
    return 0;
  }
  if (cmd == "body" && argc >= 3) {
    // The first entry whose name matches exactly, case included, is written; with nullptr for the
    // list, no problems are printed.
    for (const Snip& s : parseSnippets(argv[1], nullptr)) {
      if (s.name == argv[2]) {
        write(s.body);
        return 0;
      }
    }
    return 1;
  }
  if (cmd == "rows" && argc >= 2) {
    std::string q = ksTrimUnicode(argv[1]);
    std::vector<CmdP> rows;
    snippetsQuery(q, ksLower(q), rows);
    printRows(rows);
    return 0;
  }
  if (cmd == "run" && argc >= 2) {
    std::string cid = argv[1];
    // "snippets.hello" looks up "hello", the prefix being nine bytes; a cid without the prefix is
    // treated as not found.
    SnipP s = cid.rfind("snippets.", 0) == 0 ? findSnippet(cid.substr(9)) : nullptr;
    if (!s) {
      std::fprintf(stderr, "no snippet for %s\n", cid.c_str());
      return 1;
    }
    std::string text = expandSnippet(s->body);
    if (PasteboardP pb = ksPasteboard()) pb->setString(text);
    return 0;
  }
  if (cmd == "expand" && argc >= 2) {
    std::map<std::string, std::string> values;
    for (int i = 2; i < argc; ++i) {
      const char* eq = std::strchr(argv[i], '=');
      // Splits at the first "=", so "x=a=b" sets x to "a=b". An argument without "=" is ignored,
      // and a repeated name keeps its last value.
      if (eq) values[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
    }
    write(expandSnippet(argv[1], values));
    return 0;
  }
  if (cmd == "pb-get") {
    PasteboardP pb = ksPasteboard();
    auto text = pb ? pb->string() : std::nullopt;
    // No pasteboard and a pasteboard without text both give 1; empty text gives 0 and prints
    // nothing.
    if (!text) return 1;
    write(*text);
    return 0;
  }
  if (cmd == "pb-set" && argc >= 2) {
    if (PasteboardP pb = ksPasteboard()) pb->setString(argv[1]);
    return 0;
  }
  return snippetsUsage();
}

int quicklinksCli(int argc, char** argv) {
  std::string cmd = argc >= 1 ? argv[0] : "";
  if (cmd == "import" && argc >= 2) return importQuicklinks(argv[1]);
  if (cmd == "parse" && argc >= 2) {
    std::vector<std::string> problems;
    for (const Link& l : parseQuicklinksFile(argv[1], &problems)) {
      std::printf("%s\t%s\t%s\t%s\n", l.name.c_str(), l.keys.c_str(), l.target.c_str(),
                  l.app.value_or("").c_str());
    }
    printProblems(problems);
    return 0;
  }
  if (cmd == "url" && argc >= 3) {
    for (const Link& l : parseQuicklinksFile(argv[1], nullptr)) {
      if (l.name != argv[2]) continue;
      auto url = quicklinkURL(l, argc >= 4 ? argv[3] : "");
      auto app = quicklinkApp(l);
      // The field is empty when the link names no application, and "?" when it names one but
      // quicklinkApp returned nothing.
      std::string appField = l.app ? app.value_or("?") : "";
      // A link that yields no URL prints "(bad url)" and still returns 0.
      std::printf("%s\t%s\n", url ? url->url.c_str() : "(bad url)", appField.c_str());
      return 0;
    }
    return 1;
  }
  if (cmd == "rows" && argc >= 2) {
    std::string q = ksTrimUnicode(argv[1]);
    std::vector<CmdP> rows;
    quicklinksQuery(q, ksLower(q), rows);
    printRows(rows);
    return 0;
  }
  return quicklinksUsage();
}
