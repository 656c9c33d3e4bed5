// The util module: one answer row per utility question, a view per utility, and the
// command-line entry.
#include "modules/util/util.h"

#include <unicode/utf8.h>

#include <cstdio>

#include "core/config.h"
#include "core/match.h"
#include "core/module.h"
#include "core/ui.h"
#include "platform/platform.h"

// Brings the evaluator to the user as a launcher row, as a view for each utility and as
// command-line output. All three go through evaluateUtility, and an absent or empty answer means
// no row, or exit code 1. A view puts its table word before the typed text and runs the same query
// function as the launcher, so each word here must be one that the evaluator recognises.
// Activating a row copies its answer and hides the launcher.
const Utility kUtilities[13] = {
    {"uuid", "uuid", "New UUID"},
    {"lorem", "lorem", "Lorem Ipsum"},
    {"password", "password", "Random Password"},
    {"unbase64", "unbase64", "Decode Base64"},
    {"base64", "base64", "Base64"},
    {"url-encode", "url encode", "URL Encode"},
    {"url-decode", "url decode", "URL Decode"},
    {"sha256", "sha256", "SHA-256"},
    {"sha1", "sha1", "SHA-1"},
    {"md5", "md5", "MD5"},
    {"epoch", "epoch", "Unix Time"},
    {"color", "color", "Colour"},
    {"wc", "wc", "Word Count"},
};

namespace {

bool isNewline(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string utilRowTitle(const std::string& answer) {
  constexpr int kMax = 300;
  std::string joined;
  const auto* p = reinterpret_cast<const uint8_t*>(answer.data());
  int32_t n = static_cast<int32_t>(answer.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // Each newline character is replaced singly, so CR LF gives two marks. Ill-formed sequences
    // have a negative c and are copied unchanged.
    if (c >= 0 && isNewline(c)) {
      joined += " ⏎ ";
    } else {
      joined.append(answer, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  // Cut on a character boundary, never inside a multi-byte sequence.
  const auto* q = reinterpret_cast<const uint8_t*>(joined.data());
  int32_t m = static_cast<int32_t>(joined.size()), at = 0;
  for (int chars = 0; at < m; ++chars) {
    // Reached only while text is left, so exactly 300 code points come back whole and 301 are cut.
    // A replaced newline counts as three.
    if (chars == kMax) return joined.substr(0, static_cast<size_t>(at)) + "…";
    U8_FWD_1(q, at, m);
  }
  return joined;
}

void utilCopy(const std::string& id, const std::string& answer) {
  PasteboardP pb = ksPasteboard();
  // Only this id brings the marker, so a secret answered under another id would be copied as
  // ordinary text.
  if (id == "password") {
    // The concealed marker keeps clipboard histories (ours included) from recording it.
    PbItem item;
    item.set(kPbText, answer);
    item.set(kPbConcealed, "");
    pb->write({item});
  } else {
    pb->setString(answer);
  }
}

namespace {

void utilQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out) {
  UtilAnswer a = evaluateUtility(query, lower);
  if (!a.text || a.text->empty()) return;
  std::string text = *a.text, id = a.id;
  // The closure holds its own copy of the answer, so it copies the value shown; evaluating "uuid"
  // or "password" again would give a different one.
  CmdP c = mkCmd("util." + a.id, utilRowTitle(text), a.sub, std::string("="), [text, id](bool) {
    utilCopy(id, text);
    uiHide();
  });
  c->icon = a.icon;
  c->type = "Utility";
  c->verb = "Copy Answer";
  c->score = a.score;
  out.push_back(c);
}

}  // namespace

ViewP utilView(const Utility& u) {
  auto v = std::make_shared<View>();
  v->title = u.title;
  v->placeholder = std::string(u.word) + " …";
  v->hint = "↩ Copy Answer   esc Close";
  std::string word = u.word;
  v->rows = [word](const std::string& typed) {
    // With nothing typed the bare word is evaluated: the password view offers a password at once,
    // while the Base64 view stays empty until there is text to encode.
    std::string q = typed.empty() ? word : word + " " + typed;
    std::vector<CmdP> rows;
    utilQuery(q, ksLower(q), rows);
    return rows;
  };
  return v;
}

namespace {

bool utilRun(const std::string& cid) {
  for (const Utility& u : kUtilities) {
    // The whole id must match; otherwise no window is shown and the result is false.
    if (cid == std::string("util.") + u.id) {
      uiShow();
      uiPush(utilView(u));
      return true;
    }
  }
  return false;
}

int utilCli(int argc, char** argv) {
  if (argc < 1) {
    std::fputs("usage: kestrun --run util pb-get | <query>\n", stderr);
    return 2;
  }
  // Only the first argument is read, so a query with spaces must be quoted in the shell.
  std::string arg = argv[0];
  if (arg == "pb-get") {
    // A pasteboard without text prints just a newline and still returns 0.
    std::string text = ksPasteboard()->string().value_or("");
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  if (arg == "pb-types") {
    for (const std::string& t : ksPasteboard()->types()) std::printf("%s\n", t.c_str());
    return 0;
  }
  // The evaluator expects a trimmed query, with the lower-case form made from that same text.
  std::string q = trim(arg);
  UtilAnswer a = evaluateUtility(q, ksLower(q));
  if (!a.text || a.text->empty()) return 1;
  std::printf("util.%s\t", a.id.c_str());
  // Written by length, so a zero byte in the answer would not cut the output short.
  std::fwrite(a.text->data(), 1, a.text->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

extern const Module utilModule = {
    .name = "util",
    .query = utilQuery,
    .run = utilRun,
    .cli = utilCli,
};
