// What the user sees of a run: nothing (silent), one row with the last line (compact and
// inline), or every line with copy actions (full output); and the subtitles of inline scripts
// in the launcher list, kept in `inline.plist` and refreshed on their schedule.
#include <plist/plist.h>
#include <time.h>

#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/plist.h"
#include "modules/scripts/scripts.h"
#include "platform/mainloop.h"
#include "platform/platform.h"

namespace {

// Limits the rows of a full output view; Copy All still takes every line.
constexpr size_t kMaxRows = 2000;

// The text of the last run and when it was stored, on the clock of ksAbsoluteNow().
struct InlineEntry {
  std::string v;
  double at = 0;
};

// Keyed by script path throughout. A path in refreshing has a run under way, and timers holds at
// most one pending timer per path; both keep repeated subtitle requests from piling up work.
struct InlineState {
  bool loaded = false;
  std::unordered_map<std::string, InlineEntry> cache;
  std::set<std::string> refreshing;
  std::map<std::string, uint32_t> timers;  // path → pending refresh timer
};

InlineState& inlineState() {
  static InlineState s;
  return s;
}

std::string inlinePath() {
  return ksDataDir() + "/inline.plist";
}

void loadInline(InlineState& s) {
  // Set before reading, so a missing file is not tried again for every subtitle.
  s.loaded = true;
  auto bytes = ksReadFile(inlinePath());
  if (!bytes) return;
  PlistHold root = ksPlistParse(*bytes);
  ksPlistEach(root.get(), [&](const std::string& path, plist_t val) {
    if (plist_get_node_type(val) != PLIST_DICT) return;
    auto v = ksPlistString(plist_dict_get_item(val, "v"));
    auto at = ksPlistNumber(plist_dict_get_item(val, "at"));
    if (v && at) s.cache[path] = InlineEntry{std::move(*v), *at};
  });
}

// Writes the whole cache each time. plist_dict_set_item hands each node over to its parent, so
// freeing the root at the end frees them all.
void saveInline(const InlineState& s) {
  plist_t root = plist_new_dict();
  for (const auto& [path, e] : s.cache) {
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "v", plist_new_string(e.v.c_str()));
    plist_dict_set_item(entry, "at", plist_new_real(e.at));
    plist_dict_set_item(root, path.c_str(), entry);
  }
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  if (xml) ksWriteFileAtomic(inlinePath(), std::string(xml, len));  // failures are ignored
  plist_to_xml_free(xml);
  plist_free(root);
}

// After any run of an inline script with a refresh interval.
void updateInline(const ScriptP& s, const ScriptResult& r) {
  if (scriptMode(*s) != "inline" || refreshInterval(*s) <= 0) return;
  auto& st = inlineState();
  // The stored entries must be in memory first, or saving would replace the file with this one
  // entry.
  if (!st.loaded) loadInline(st);
  st.cache[s->path] = InlineEntry{inlineText(r), ksAbsoluteNow()};
  saveInline(st);
}

// A negative status means the script did not run at all; 3 gives "Failed with exit code 3".
std::string failureHint(int status) {
  if (status < 0) return "Couldn't run the script";
  return "Failed with exit code " + std::to_string(status);
}

CmdP backRow(const std::string& title, const std::string& glyph, const std::string& type) {
  CmdP c = mkCmd(std::nullopt, title, std::nullopt, glyph, [](bool) { gScriptsUI.pop(); });
  c->type = type;
  c->verb = "Back";
  return c;
}

// Shared by the view's callbacks and the run's completion, whichever lasts longer. The rows are
// filled in once, when the run ends, and done then switches the view over from its "Running…" row.
struct FullState {
  bool open = true;
  bool done = false;
  std::vector<CmdP> rows;          // at most kMaxRows
  std::vector<std::string> lower;  // their titles lower-cased, for the filter
};

void fullOutput(const ScriptP& s, std::vector<std::string> values) {
  const std::string glyph = scriptGlyph(*s);
  auto st = std::make_shared<FullState>();
  auto v = std::make_shared<View>();
  v->title = scriptTitle(*s);
  v->placeholder = "Filter output";
  v->hint = "Running…";
  v->closed = [st] { st->open = false; };
  CmdP running = backRow("Running…", glyph, "Output");
  v->rows = [st, running](const std::string& q) {
    if (!st->done) return std::vector<CmdP>{running};
    // The lower-cased list is empty only when the script printed nothing; the "No output" row then
    // stays visible whatever is typed.
    if (q.empty() || st->lower.empty()) return st->rows;
    std::string lq = ksLower(q);
    std::vector<CmdP> out;
    for (size_t i = 0; i < st->rows.size(); ++i) {
      if (st->lower[i].find(lq) != std::string::npos) out.push_back(st->rows[i]);
    }
    return out;
  };
  gScriptsUI.push(v);
  // The completion callback must not keep a closed view alive, so it holds it weakly and checks it
  // at the end.
  std::weak_ptr<View> weak = v;
  runScript(s, std::move(values), [s, st, weak, glyph](const ScriptResult& r) {
    scriptsLog("exit %s %d", s->rel.c_str(), r.status);
    std::vector<std::string> lines = outputLines(r.out);
    // Error output is shown only for a failed run, after the normal output.
    if (r.status != 0) {
      for (auto& l : outputLines(r.err)) lines.push_back(std::move(l));
    }
    // Every line, for Copy All. The rows hold this text and not the state that holds them.
    auto whole = std::make_shared<std::string>();
    for (size_t i = 0; i < lines.size(); ++i) {
      // Newlines go between lines only, so "a" and "b" give "a\nb" with none at the end.
      if (i) *whole += "\n";
      *whole += lines[i];
    }
    for (size_t i = 0; i < lines.size() && i < kMaxRows; ++i) {
      // An empty line gets a space as its title, while the action still copies the real, empty
      // line.
      CmdP c = mkCmd(std::nullopt, lines[i].empty() ? " " : lines[i], std::nullopt, "",
                     [whole, line = lines[i]](bool all) {
                       if (PasteboardP pb = ksPasteboard()) pb->setString(all ? *whole : line);
                       gScriptsUI.hide();
                     });
      c->type = "";
      c->verb = "Copy Line";
      c->altVerb = "Copy All";
      st->lower.push_back(ksLower(lines[i]));
      st->rows.push_back(std::move(c));
    }
    if (lines.empty()) st->rows.push_back(backRow("No output", glyph, ""));
    st->done = true;
    auto view = weak.lock();
    if (!st->open || !view) return;
    std::string hint = r.status == 0 ? "Finished" : failureHint(r.status);
    // With 2500 lines the hint ends in "showing the first 2000 of 2500 lines".
    if (lines.size() > kMaxRows) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " · showing the first %zu of %lu lines", kMaxRows,
                    static_cast<unsigned long>(lines.size()));
      hint += buf;
    }
    view->hint = hint;
    gScriptsUI.refresh();
  });
}

// An unset result means the script is still running, and the row then reads "Running…".
struct CompactState {
  bool open = true;
  std::optional<std::string> result;
};

void compactOutput(const ScriptP& s, std::vector<std::string> values) {
  const std::string glyph = scriptGlyph(*s);
  const std::string title = scriptTitle(*s);
  auto st = std::make_shared<CompactState>();
  auto v = std::make_shared<View>();
  v->title = title;
  v->placeholder = title;
  v->hint = "Running…";
  v->closed = [st] { st->open = false; };
  v->rows = [st, glyph](const std::string&) {
    return std::vector<CmdP>{backRow(st->result.value_or("Running…"), glyph, "Output")};
  };
  gScriptsUI.push(v);
  std::weak_ptr<View> weak = v;
  runScript(s, std::move(values), [s, st, weak](const ScriptResult& r) {
    scriptsLog("exit %s %d", s->rel.c_str(), r.status);
    std::string hint;
    if (r.status != 0) {
      std::string line = lastNonEmptyLine(r.err);
      // A failed run shows the last line of its error output, or of its normal output when it
      // wrote no errors.
      st->result = line.empty() ? lastNonEmptyLine(r.out) : line;
      hint = failureHint(r.status);
    } else {
      std::string line = lastNonEmptyLine(r.out);
      st->result = line.empty() ? "Done" : line;
      hint = "Finished";
    }
    // Comes before the check for a closed view, so the stored subtitle is updated even if the user
    // has left.
    updateInline(s, r);
    auto view = weak.lock();
    if (!st->open || !view) return;
    view->hint = hint;
    gScriptsUI.refresh();
  });
}

}  // namespace

void startScript(const ScriptP& s, std::vector<std::string> values) {
  const std::string mode = scriptMode(*s);
  scriptsLog("run %s %s", s->rel.c_str(), mode.c_str());
  if (mode == "silent") {
    // Nothing will be shown for a silent script, so the launcher is hidden before the run starts.
    gScriptsUI.hide();
    runScript(s, std::move(values),
              [s](const ScriptResult& r) { scriptsLog("exit %s %d", s->rel.c_str(), r.status); });
  } else if (mode == "fulloutput") {
    fullOutput(s, std::move(values));
  } else {
    // The fallback for every other mode, inline scripts included when they are started by hand.
    compactOutput(s, std::move(values));
  }
}

// Takes the first non-empty line, where the compact view takes the last. A failed run that wrote "
// no route" to its error output gives "Failed: no route"; a successful run without text gives an
// empty string.
std::string inlineText(const ScriptResult& r) {
  std::string line;
  for (const std::string& l : outputLines(r.status != 0 ? r.err : r.out)) {
    std::string t = trim(l);
    if (!t.empty()) {
      line = t;
      break;
    }
  }
  if (r.status == 0) return line;
  if (!line.empty()) return "Failed: " + line;
  return "Failed with exit code " + std::to_string(r.status);
}

// Returns at once with what is stored and never waits for a run. A fresh entry gets a timer for
// the moment it expires; a stale or missing one starts a run, and the old text stays up until that
// finishes.
std::string inlineSubtitle(const ScriptP& s) {
  auto& st = inlineState();
  if (!st.loaded) loadInline(st);
  const double interval = refreshInterval(*s);
  const double now = ksAbsoluteNow();
  auto it = st.cache.find(s->path);
  const std::string& path = s->path;
  if (gCommandLineProcess) {
    // A command line only shows what is stored: it ends before any refresh could.
  } else if (it != st.cache.end() && now - it->second.at < interval) {
    if (!st.refreshing.count(path) && !st.timers.count(path)) {
      // An entry stored at 100 with an interval of 60, seen at 130, waits 30.05. The extra 0.05
      // makes sure the entry has expired when the refresh asks again, so that request starts the
      // run.
      st.timers[path] = ksAfter(it->second.at + interval - now + 0.05, [path] {
        inlineState().timers.erase(path);
        gScriptsUI.refresh();
      });
    }
  } else if (!st.refreshing.count(path)) {
    // Marked before the run starts, so further requests for the same path do not start a second
    // one.
    st.refreshing.insert(path);
    scriptsLog("inline %s", s->rel.c_str());
    runScript(s, {}, [s](const ScriptResult& r) {
      // The mark is cleared and the result stored before the refresh, which then finds the new
      // text.
      inlineState().refreshing.erase(s->path);
      updateInline(s, r);
      gScriptsUI.refresh();
    });
  }
  // Looked up again because the cache may have changed since the first lookup.
  it = st.cache.find(path);
  if (it == st.cache.end()) return "…";
  return it->second.v.empty() ? "No output" : it->second.v;
}

void scriptsResetOutput() {
  // Timers are cancelled before the state is replaced, since their ids are lost with it. The new
  // state counts as not loaded, so the next use reads the file again.
  for (const auto& [path, timer] : inlineState().timers) ksCancel(timer);
  inlineState() = InlineState{};
}
