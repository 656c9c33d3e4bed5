// The conversation: its turns and agent session in `ai/chat.plist`, asking, finishing a run
// into a turn (with one silent retry when a resumed session is rejected), the transcript and
// the chat view with its keys.
#include <plist/plist.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/plist.h"
#include "core/random.h"
#include "core/ui.h"
#include "modules/ai/ai.h"
#include "platform/mainloop.h"
#include "platform/pasteboard.h"
#include "platform/platform.h"

// Holds one conversation in gChat, shared without locking by the functions below, which therefore
// belong on the main thread. A question goes from openChat or the view's submit to chatAsk, which
// makes the run current before starting it. Output comes back through onChanged, a one-second tick
// checks the timeout, and finishRun turns the result into a Turn, saves and redraws. The
// transcript is built on demand from two caches: turnsChanged drops both, rebuild just the outer
// one. chatLoad has to run before the id, turns or session are used.
Chat gChat;

namespace {

constexpr size_t kMaxTurns = 60;
// Also serves as a marker: the timer in chatCopy clears the hint note if it still has this text.
constexpr const char* kCopied = "Copied the last answer";

std::string chatFile() {
  return ksDataDir() + "/ai/chat.plist";
}

std::string newChatId() {
  return ksLower(ksUUID());
}

// Chat ids name a folder: only the UUID form is taken from the file.
bool validChatId(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void onChanged(const AIRunP& run);
void updateFields(View& v);

// The callbacks read gChat when they are called, so a retry's prompt sees the turns of that
// moment. Turns without an answer are left out of the prompt.
RunHost chatHost() {
  RunHost h;
  h.earlier = [] {
    std::vector<QA> out;
    for (const Turn& t : gChat.turns) {
      if (t.a) out.push_back({t.q, *t.a});
    }
    return out;
  };
  h.finish = finishRun;
  h.changed = onChanged;
  return h;
}

// Needed after a change to the finished turns. Clearing valid alone would make chatTranscript
// reuse the old turnsMd.
void turnsChanged() {
  gChat.turnsValid = false;
  gChat.valid = false;
}

void rebuild() {
  gChat.valid = false;
  if (gChat.view) {
    updateFields(*gChat.view);
    uiRefresh();
  }
}

// Output arrives in bursts of chunks: the view is rebuilt once for all the chunks handled in
// one turn of the main loop.
void onChanged(const AIRunP& run) {
  // Output of a run that is no longer the current one must not touch the view.
  if (run != gChat.run) return;
  gChat.valid = false;
  if (gChat.rebuildQueued) return;
  gChat.rebuildQueued = true;
  ksMain([] {
    // Cleared before rebuilding, so that output arriving later can queue the next rebuild.
    gChat.rebuildQueued = false;
    rebuild();
  });
}

void stopTimer() {
  if (gChat.timer) ksCancel(gChat.timer);
  gChat.timer = 0;
}

bool tick() {
  if (!gChat.run) {
    gChat.timer = 0;
    return false;
  }
  // When finishRun ends the run, stopTimer has zeroed the id and the tick stops. A retry leaves
  // the id set, and the tick goes on for the new attempt.
  if (checkTimeout(gChat.run, aiMonotonic(), chatHost())) return gChat.timer != 0;
  if (gChat.view) {
    // The transcript stays valid here, since the tick changes just the seconds in the hint.
    updateFields(*gChat.view);
    uiRefresh();
  }
  return true;
}

// ---- the file ----

// A string of the file up to a NUL byte, if it holds one (the file stores C strings).
std::optional<std::string> plistString(plist_t node) {
  auto s = ksPlistString(node);
  if (s) s->resize(strnlen(s->c_str(), s->size()));
  return s;
}

std::vector<std::string> plistStrings(plist_t node) {
  std::vector<std::string> out;
  if (!node || plist_get_node_type(node) != PLIST_ARRAY) return out;
  for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
    if (auto s = plistString(plist_array_get_item(node, i))) out.push_back(*s);
  }
  return out;
}

plist_t plistArray(const std::vector<std::string>& items) {
  plist_t a = plist_new_array();
  // The array takes ownership of each new string node, so freeing the outermost plist frees them
  // too.
  for (const std::string& s : items) plist_array_append_item(a, plist_new_string(s.c_str()));
  return a;
}

// ---- transcript ----

std::string noteBlock(const std::string& note) {
  std::string kept;
  size_t start = 0;
  while (start <= note.size()) {
    size_t nl = note.find('\n', start);
    if (nl == std::string::npos) nl = note.size();
    std::string l = aiTrimAll(std::string_view(note).substr(start, nl - start));
    if (!l.empty() && l.compare(0, 3, ":::") != 0) {
      if (!kept.empty()) kept += '\n';
      kept += l;
    }
    start = nl + 1;
  }
  return kept.empty() ? "" : "::: dim\n" + kept + "\n:::\n\n";
}

// The question and error are escaped to show literally, while the answer is inserted as the
// markdown it is. The index n is written into the copy block and is what chatAction expects back,
// so it must match the turn's position in gChat.turns.
std::string turnMarkdown(const Turn& t, size_t n) {
  std::string md = "::: bubble\n" + mdEscape(t.q) + "\n:::\n\n";
  for (const std::string& note : t.notes) md += noteBlock(note);
  if (t.a) md += *t.a + "\n\n";
  for (const std::string& path : t.images) {
    // A line feed in the path would split the picture's markdown over two lines, so such a picture
    // is left out.
    if (path.find('\n') == std::string::npos) md += "![](" + path + ")\n\n";
  }
  if (t.a) md += "::: copy\n" + std::to_string(n) + "\n:::\n\n";
  if (t.err) md += "::: dim\n" + mdEscape(*t.err) + "\n:::\n\n";
  if (t.detail && !t.detail->empty()) {
    std::string d;
    for (size_t i = 0; i < t.detail->size(); ++i) {
      // Three backticks in the detail would end the code fence around it, so they become three
      // apostrophes. Skipping two more characters consumes the whole group: four backticks give
      // three apostrophes and one backtick.
      if (t.detail->compare(i, 3, "```") == 0) {
        d += "'''";
        i += 2;
      } else {
        d += (*t.detail)[i];
      }
    }
    md += "```\n" + d + "\n```\n\n";
  }
  return md;
}

// ---- the view ----

void updateFields(View& v) {
  const bool running = gChat.run != nullptr;
  const std::optional<std::string> last = lastAnswer();
  v.hint = chatHint();
  v.busy = running;
  v.busyNote = running ? gChat.run->status : std::nullopt;
  v.placeholder = !gChat.turns.empty() || running ? "Ask a follow-up…" : "Ask anything…";
  v.verb = running ? Text() : Text("Ask");
  v.altVerb = !running && last ? Text("Paste Answer") : Text();
  if (running) {
    v.more = {{"esc", "Stop"}};
  } else if (last) {
    v.more = {{"⇧⌘C", "Copy"}, {"⌘N", "New Chat"}};
  } else if (!gChat.turns.empty()) {
    v.more = {{"⌘N", "New Chat"}};
  } else {
    v.more.clear();
  }
  v.keys = {{"cmd+n", chatNew}, {"cmd+shift+c", chatCopy}};
  // Escape is bound here just while a run is in progress, when it means Stop.
  if (running) v.keys.emplace_back("escape", chatStop);
}

ViewP makeView() {
  auto v = std::make_shared<View>();
  v->text = [] { return Text(chatTranscript()); };
  v->submit = [](const std::string& text, bool alternate) {
    if (alternate) {
      auto last = lastAnswer();
      if (!last || gChat.run) return;
      ksPasteboard()->setString(*last);
      uiHideAndPaste();
      return;
    }
    // The field is cleared only when a run started, so a refused question stays there for the
    // user.
    if (chatAsk(text)) {
      uiSetQuery(std::string());
      uiTextAnchor();
    }
  };
  v->action = chatAction;
  // A raw pointer, because a shared one captured in the view's own callback would keep the view
  // alive for ever. It is used for comparison alone: closing an older view must not drop a newer
  // one from gChat.
  const View* self = v.get();
  v->closed = [self] {
    if (gChat.view.get() == self) gChat.view.reset();
  };
  updateFields(*v);
  return v;
}

}  // namespace

// Turning line feeds into spaces keeps the text on one line, so it cannot begin a ":::" line of
// its own inside a block. For example, "a#b", a line feed and "c" become "a\#b c".
std::string mdEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (c == '\n') {
      out += ' ';
      continue;
    }
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '~':
      case '[':
      case ']':
      case '<':
      case '>':
      case '#':
      case '|':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

void chatLoad() {
  if (gChat.loaded) return;
  // Set before reading, so a missing or unreadable file counts as an empty conversation and is not
  // tried again at the next call.
  gChat.loaded = true;
  gChat.turns.clear();
  gChat.session.reset();
  gChat.sessionOf.reset();
  gChat.id.clear();
  turnsChanged();
  if (auto data = ksReadFile(chatFile())) {
    PlistHold hold = ksPlistParse(*data);
    plist_t root = hold.get();
    if (root && plist_get_node_type(root) == PLIST_DICT) {
      plist_t turns = plist_dict_get_item(root, "turns");
      if (turns && plist_get_node_type(turns) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(turns); ++i) {
          plist_t d = plist_array_get_item(turns, i);
          if (plist_get_node_type(d) != PLIST_DICT) continue;
          auto q = plistString(plist_dict_get_item(d, "q"));
          // The question is the one required field of a turn; an entry without it is skipped, and
          // other absent fields stay empty.
          if (!q) continue;
          Turn t;
          t.q = *q;
          t.a = plistString(plist_dict_get_item(d, "a"));
          t.notes = plistStrings(plist_dict_get_item(d, "notes"));
          t.images = plistStrings(plist_dict_get_item(d, "images"));
          t.err = plistString(plist_dict_get_item(d, "err"));
          t.detail = plistString(plist_dict_get_item(d, "detail"));
          gChat.turns.push_back(std::move(t));
        }
      }
      gChat.session = plistString(plist_dict_get_item(root, "session"));
      gChat.sessionOf = plistString(plist_dict_get_item(root, "sessionOf"));
      if (auto id = plistString(plist_dict_get_item(root, "chat")); id && validChatId(*id)) {
        gChat.id = *id;
      }
    }
  }
  // Covers a first use as well as a stored id that failed validChatId, so the id is never empty
  // after loading.
  if (gChat.id.empty()) gChat.id = newChatId();
}

void chatSave() {
  if (gChat.turns.size() > kMaxTurns) {
    // Drops the oldest turns from memory too: with 61 turns, the first one goes. The remaining
    // indexes shift, and as they are part of the cached markdown, that has to be rebuilt.
    gChat.turns.erase(gChat.turns.begin(), gChat.turns.end() - kMaxTurns);
    turnsChanged();
  }
  plist_t root = plist_new_dict();
  plist_t turns = plist_new_array();
  for (const Turn& t : gChat.turns) {
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "q", plist_new_string(t.q.c_str()));
    if (t.a) plist_dict_set_item(d, "a", plist_new_string(t.a->c_str()));
    if (!t.notes.empty()) plist_dict_set_item(d, "notes", plistArray(t.notes));
    if (!t.images.empty()) plist_dict_set_item(d, "images", plistArray(t.images));
    if (t.err) plist_dict_set_item(d, "err", plist_new_string(t.err->c_str()));
    if (t.detail) plist_dict_set_item(d, "detail", plist_new_string(t.detail->c_str()));
    plist_array_append_item(turns, d);
  }
  // The root now owns the turns, so the single plist_free below releases the whole tree.
  plist_dict_set_item(root, "turns", turns);
  plist_dict_set_item(root, "chat", plist_new_string(gChat.id.c_str()));
  if (gChat.session) {
    plist_dict_set_item(root, "session", plist_new_string(gChat.session->c_str()));
    plist_dict_set_item(root, "sessionOf", plist_new_string(gChat.sessionOf.value_or("").c_str()));
  }
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  std::string text(xml ? xml : "", len);
  plist_to_xml_free(xml);
  plist_free(root);
  // The folder and the file are accessible to their owner alone, as they hold the user's
  // conversation.
  ksMakeDirs(ksDataDir() + "/ai", 0700);
  if (!ksWriteFileAtomic(chatFile(), text, true, 0600)) {
    std::fprintf(stderr, "kestrun: couldn't save the chat to %s\n", chatFile().c_str());
  }
}

void chatReset() {
  // Must come first: replacing gChat would lose the timer's id, and the timer could no longer be
  // cancelled.
  stopTimer();
  gChat = Chat();
}

std::optional<std::string> lastAnswer() {
  for (auto it = gChat.turns.rbegin(); it != gChat.turns.rend(); ++it) {
    if (it->a && !it->a->empty()) return it->a;
  }
  return std::nullopt;
}

std::string chatHint() {
  if (gChat.run) {
    std::string name = harnessNameOf(gChat.run->kind).value_or("");
    // The cast drops the fraction, so 2.9 seconds still shows the bare name and 3.9 shows "3 s".
    const long long secs = static_cast<long long>(aiWallClock() - gChat.run->started);
    if (secs >= 3) return name + "  ·  " + std::to_string(secs) + " s";
    return name;
  }
  if (gChat.hintNote) return *gChat.hintNote;
  std::string name;
  harnessKind(&name);
  return name;
}

const std::string& chatTranscript() {
  if (gChat.valid) return gChat.transcript;
  std::string name;
  const int32_t kind = harnessKind(&name);
  std::string md;
  if (kind == kUnknownHarness) {
    md = "**No harness called “" + mdEscape(name) +
         "”.** Set `ai.harness` to `codex`, `claude`, `gemini` or `opencode` in the config "
         "(⌘,), or set `ai.command` to a command of your own.\n\n";
  } else if (gChat.turns.empty() && !gChat.run) {
    md = "::: center\n**Ask anything**, then ask what follows from it.\nAnswers come from " +
         (kind == kCustom ? std::string("your `ai.command`")
                          : "`" + name + "`, running on this computer") +
         ".\n`ai.harness` in the config (⌘,) picks another.\n:::\n";
  }
  // Finished turns are rendered once and kept, so each burst of output adds only the current run's
  // question, notes and text again.
  if (!gChat.turnsValid) {
    gChat.turnsMd.clear();
    for (size_t n = 0; n < gChat.turns.size(); ++n) {
      gChat.turnsMd += turnMarkdown(gChat.turns[n], n);
    }
    gChat.turnsValid = true;
  }
  md += gChat.turnsMd;
  if (const AIRunP& run = gChat.run) {
    md += "::: bubble\n" + mdEscape(run->question) + "\n:::\n\n";
    for (const std::string& note : run->notes) md += noteBlock(note);
    md += run->text;
  }
  gChat.transcript = std::move(md);
  gChat.valid = true;
  return gChat.transcript;
}

bool chatAsk(const std::string& question) {
  if (question.empty() || gChat.run) return false;
  const int32_t kind = harnessKind();
  if (kind == kUnknownHarness) return false;
  chatLoad();
  auto run = std::make_shared<AIRun>();
  run->kind = kind;
  run->question = question;
  run->started = aiWallClock();
  run->chat = gChat.id;
  gChat.run = run;
  gChat.hintNote.reset();
  std::optional<std::string> resume;
  // A changed harness, model or command makes the keys differ, and the question then starts a new
  // session with the earlier answers in its prompt. The custom command never resumes.
  if (gChat.session && gChat.sessionOf == sessionKey() && kind != kCustom) resume = gChat.session;
  // The run and the timer are both in place before startRun, because a failure to start ends in
  // finishRun, which ignores a run that is not current and cancels the timer. The result is true
  // even then, as the failure has become a turn.
  if (!gChat.timer) gChat.timer = ksEvery(1, tick);
  startRun(run, resume, chatHost());
  rebuild();
  return true;
}

void finishRun(const AIRunP& run, int status) {
  // A stopped run is finished by chatStop already, so a later report of its process ending must
  // not add a second turn.
  if (run->finished) return;
  run->finished = true;
  if (run != gChat.run) return;
  // The last line of a custom command may lack a line feed; the empty chunk flushes it into the
  // text before the answer is read.
  if (run->kind == kCustom && !run->line.empty()) feedOutput(*run, "");

  std::string answer = aiTrimAll(run->text);
  std::vector<std::string> earlierImages;
  for (const Turn& t : gChat.turns) {
    earlierImages.insert(earlierImages.end(), t.images.begin(), t.images.end());
  }
  std::vector<std::string> images = generatedImages(*run, earlierImages);
  // A run that made pictures but wrote nothing gets a short answer, since an empty one would count
  // as failed.
  if (!images.empty() && answer.empty()) {
    answer = images.size() == 1 ? "Here is the image." : "Here are the images.";
  }
  // A non-zero status is forgiven once the final event was seen: status 1 with an answer, done set
  // and no error is a success.
  const bool failed =
      answer.empty() || run->stopped || !run->err.empty() || (status != 0 && !run->done);

  if (failed && run->resumed && !run->retried && !run->stopped) {
    // The agent rejected its stored session (expired, deleted, another machine): ask once
    // more as a new session with the whole conversation in the prompt.
    run->retried = true;
    run->session.reset();
    startRun(run, std::nullopt, chatHost());
    rebuild();
    return;
  }

  Turn t;
  t.q = run->question;
  if (!answer.empty()) t.a = answer;
  t.notes = run->notes;
  t.images = images;
  if (failed) {
    const std::string name =
        run->kind == kCustom ? "ai.command" : harnessNameOf(run->kind).value_or("");
    if (run->stopped) {
      t.err = "Stopped.";
    } else if (run->local) {
      t.err = run->err;
    } else {
      if (!answer.empty()) {
        t.err = name + " stopped with an error.";
      } else if (status <= 0) {
        t.err = "No answer from " + name + ".";
      } else {
        t.err = "No answer: " + name + " exited with status " + std::to_string(status) + ".";
      }
      std::string detail = cleanText(run->err);
      if (detail.empty()) detail = cleanText(run->stray);
      if (!detail.empty()) t.detail = detail;
    }
    gChat.turns.push_back(std::move(t));
    // After a failure the next question starts a new session, whose prompt carries the answered
    // turns.
    gChat.session.reset();
    gChat.sessionOf.reset();
  } else {
    gChat.turns.push_back(std::move(t));
    gChat.session = run->session;
    if (gChat.session) {
      gChat.sessionOf = sessionKey();
    } else {
      gChat.sessionOf.reset();
    }
  }
  turnsChanged();
  // Reset before the rebuild; otherwise the question would appear twice, as a finished turn and as
  // the current run.
  gChat.run.reset();
  stopTimer();
  chatSave();
  rebuild();
}

void openChat(const std::string& question) {
  chatLoad();
  ViewP v = makeView();
  // The view is registered before asking, so the rebuild inside chatAsk already updates it.
  gChat.view = v;
  uiPush(v);
  if (question.empty()) return;
  if (chatAsk(question)) {
    uiRefresh();
    uiTextAnchor();
  } else {
    uiSetQuery(question);
  }
}

void chatNew() {
  chatLoad();
  // Stopping first kills the process before its working folder is removed. The turn this adds is
  // cleared with the others below.
  if (gChat.run) chatStop();
  // With an empty id the path would be the parent folder, and the working folders of other
  // conversations would go too.
  if (validChatId(gChat.id)) {
    std::error_code ec;
    std::filesystem::remove_all(ksDataDir() + "/ai/work/" + gChat.id, ec);
  }
  gChat.turns.clear();
  gChat.session.reset();
  gChat.sessionOf.reset();
  gChat.hintNote.reset();
  gChat.id = newChatId();
  turnsChanged();
  chatSave();
  rebuild();
}

void chatCopy() {
  auto last = lastAnswer();
  if (!last) return;
  ksPasteboard()->setString(*last);
  gChat.hintNote = kCopied;
  rebuild();
  ksAfter(1.5, [] {
    if (gChat.hintNote != kCopied) return;
    gChat.hintNote.reset();
    rebuild();
  });
}

void chatStop() {
  // A copy, because finishRun resets gChat.run while still holding a reference to its argument.
  const AIRunP run = gChat.run;
  if (!run) return;
  run->stopped = true;
  killRun(*run);
  finishRun(run, -1);
}

void chatAction(const std::string& index) {
  // Nine digits at most keep the value within 999999999, so std::stoul cannot throw for being out
  // of range.
  if (index.empty() || index.size() > 9) return;
  for (char c : index) {
    if (c < '0' || c > '9') return;
  }
  const size_t n = std::stoul(index);
  if (n >= gChat.turns.size() || !gChat.turns[n].a || gChat.turns[n].a->empty()) return;
  ksPasteboard()->setString(*gChat.turns[n].a);
}

// Adds up to two rows: a scored one when the query matches the title or keywords, which just opens
// the chat, and a fallback added for every query, which asks the text as typed, not lower-cased.
void aiQuery(const std::string& query, const std::string& lower, std::vector<CmdP>& out) {
  static const std::string kKeywords =
      "ai chat gpt chatgpt assistant question codex claude gemini opencode llm";
  std::string name;
  harnessKind(&name);
  if (int32_t score = ksMatch("Ask AI", &kKeywords, lower.c_str()); score > 0) {
    CmdP c = mkCmd("ai.ask", "Ask AI", name, "✦", [](bool) { openChat(""); });
    c->verb = "Open Chat";
    c->score = score;
    out.push_back(c);
  }
  CmdP fb = mkCmd(std::nullopt, "Ask AI", std::nullopt, "✦", [query](bool) { openChat(query); });
  fb->verb = "Ask AI";
  fb->fallback = true;
  out.push_back(fb);
}
